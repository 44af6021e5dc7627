.onLoad <- function(libname, pkgname) {
  if (.kv_fused()) {
    stop("kelvor was compiled with fused multiply-adds (-ffp-contract=fast or the like in ~/.R/Makevars): ",
         "its digits would differ from the command line's; reinstall it without that flag", call. = FALSE)
  }
}
