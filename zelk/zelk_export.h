// zelk_export.h: the one export macro of libzelk.

#ifndef ZELK_ZELK_EXPORT_H
#define ZELK_ZELK_EXPORT_H

// The library is built with hidden visibility; ZELK_API marks the classes and
// functions that make up its public interface. The linker's version script
// hides everything else, standard-library template code included.
#if defined(__GNUC__) || defined(__clang__)
#define ZELK_API __attribute__((visibility("default")))
#else
#define ZELK_API
#endif

#endif  // ZELK_ZELK_EXPORT_H
