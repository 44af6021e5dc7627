#!/usr/bin/env python3
"""Measures where a report's elements lie once a browser has laid the page
out, without touching the report itself.

  layout_check.py prepare REPORT.html COPY.html MEDIA
      writes a copy of the report with a measuring script at the end of its
      body; MEDIA "print" applies the report's print rules on screen, so that
      a window as wide as the printed page shows the printed layout.
  layout_check.py verdict DOM.html [WHAT=N ...]
      reads the measurements from the copy's DOM dump (as Chromium
      --dump-dom writes it) and exits 1 when any element of the page reaches
      beyond the page (the <main> box) or the document is wider than the
      window. WHAT=N also requires N elements matching WHAT (a CSS selector
      the script was told about, e.g. polygon.band95) to be drawn. A band
      of the frequency curve filled black (a level without a colour) fails.
Standard library only."""
import html
import json
import re
import sys

# Selectors counted for the verdict's WHAT=N checks.
COUNTED = ["polygon.band95", "polygon.band", "table#estimates", "#pool table"]

SCRIPT = r"""
<script>
(function () {
  var page = document.querySelector('main');
  var border = page.getBoundingClientRect();
  var style = window.getComputedStyle(page);
  // The page's content box: the printed page between its margins.
  var box = {left: border.left + parseFloat(style.paddingLeft), right: border.right - parseFloat(style.paddingRight)};
  var outside = [];
  var all = page.querySelectorAll('*');
  for (var i = 0; i < all.length; i++) {
    var e = all[i];
    var r = e.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) continue;
    // Inside a picture, the picture's own box clips: text beyond it is cut.
    var svg = e.ownerSVGElement;
    var lim = box;
    if (svg) {
      var s = svg.getBoundingClientRect();
      lim = {left: Math.max(box.left, s.left), right: Math.min(box.right, s.right)};
    }
    if (r.right > lim.right + 0.5 || r.left < lim.left - 0.5) {
      var name = e.tagName.toLowerCase() + (e.id ? '#' + e.id : '');
      var cls = e.getAttribute('class');
      if (cls) name += '.' + cls.split(' ').join('.');
      outside.push(name + ' ' + Math.round(r.left) + '..' + Math.round(r.right) + ' px');
    }
  }
  var counts = {};
  var counted = %COUNTED%;
  for (var k = 0; k < counted.length; k++) counts[counted[k]] = document.querySelectorAll(counted[k]).length;
  // A band must be filled by the page's own colours, never the default black.
  var black = [];
  var bands = document.querySelectorAll('polygon.band');
  for (var b = 0; b < bands.length; b++) {
    var fill = window.getComputedStyle(bands[b]).fill;
    if (fill === 'rgb(0, 0, 0)' || fill === 'none') black.push((bands[b].getAttribute('data-level') || '?') + '% ' + fill);
  }
  var out = document.createElement('pre');
  out.id = 'layout-measurements';
  out.textContent = JSON.stringify({page: [Math.round(box.left), Math.round(box.right)],
    document_width: document.documentElement.scrollWidth, window_width: window.innerWidth,
    outside: outside, counts: counts, unfilled_bands: black});
  document.body.appendChild(out);
})();
</script>
"""


def prepare(report, copy, media):
    text = open(report, encoding="utf-8", errors="replace").read()
    if media == "print":
        text = text.replace("@media print", "@media all")
    script = SCRIPT.replace("%COUNTED%", json.dumps(COUNTED))
    text = text.replace("</body>", script + "</body>", 1)
    open(copy, "w", encoding="utf-8").write(text)


def verdict(dom, wanted):
    text = open(dom, encoding="utf-8", errors="replace").read()
    m = re.search(r'<pre id="layout-measurements">(.*?)</pre>', text, re.S)
    if not m:
        print("no layout measurements in the DOM")
        return 1
    data = json.loads(html.unescape(m.group(1)))
    problems = []
    if data["document_width"] > data["window_width"]:
        problems.append("the document is %d px wide in a %d px window" % (data["document_width"], data["window_width"]))
    if data["outside"]:
        problems.append("%d elements reach beyond the page (%d..%d px): %s" % (
            len(data["outside"]), data["page"][0], data["page"][1], ", ".join(data["outside"][:4])))
    if data.get("unfilled_bands"):
        problems.append("bands drawn black or unfilled: %s" % ", ".join(data["unfilled_bands"]))
    for w in wanted:
        what, n = w.rsplit("=", 1)
        got = data["counts"].get(what)
        if got is None:
            problems.append("%s was not counted" % what)
        elif got < int(n):
            problems.append("%d of %s, expected at least %s" % (got, what, n))
    if problems:
        print("; ".join(problems))
        return 1
    print("page %d..%d px, every element inside" % tuple(data["page"]))
    return 0


if __name__ == "__main__":
    if len(sys.argv) >= 5 and sys.argv[1] == "prepare":
        prepare(sys.argv[2], sys.argv[3], sys.argv[4])
        sys.exit(0)
    if len(sys.argv) >= 3 and sys.argv[1] == "verdict":
        sys.exit(verdict(sys.argv[2], sys.argv[3:]))
    print(__doc__)
    sys.exit(2)
