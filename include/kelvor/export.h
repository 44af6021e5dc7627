// What the engine library exports. It is built with hidden visibility, so
// that a shared libkelvor exports its interface and nothing of its insides;
// each function of the interface is marked KELVOR_API (on declarations seen
// by a program, the mark keeps the reference to the library's definition).
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define KELVOR_API __attribute__((visibility("default")))
#else
#define KELVOR_API
#endif
