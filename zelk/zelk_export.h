// zelk_export.h: the one export macro of libzelk.
// SPDX-License-Identifier: MIT

#ifndef ZELK_ZELK_EXPORT_H
#define ZELK_ZELK_EXPORT_H

// Any standard header defines the standard library's configuration macros.
#include <cstddef>

// The library's interface passes std::string, built with the C++11 string
// ABI. A host compiled with the old one (-D_GLIBCXX_USE_CXX11_ABI=0) would
// still link, through the virtual tables, and then read strings of another
// layout: wrong answers, no error. So it does not compile.
#if defined(_GLIBCXX_USE_CXX11_ABI) && !_GLIBCXX_USE_CXX11_ABI
#error "libzelk needs the C++11 std::string ABI, not _GLIBCXX_USE_CXX11_ABI=0 (strings differ)"
#endif
// The same holds for another C++ library: libc++'s std::string is not
// libstdc++'s, which the library is built with and passes.
#if defined(_LIBCPP_VERSION)
#error "libzelk needs libstdc++'s std::string, not libc++'s (-stdlib=libc++): strings differ"
#endif

// The library is built with hidden visibility; ZELK_API marks the classes and
// functions that make up its public interface. The linker's version script
// hides everything else, standard-library template code included.
#if defined(__GNUC__) || defined(__clang__)
#define ZELK_API __attribute__((visibility("default")))
#else
#define ZELK_API
#endif

#endif  // ZELK_ZELK_EXPORT_H
