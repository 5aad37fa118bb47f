#pragma once
// Texts the operating system gave Python (a script's path, the working
// directory, a file name built from them). Python keeps bytes that are not
// UTF-8 in such a str as lone surrogates (a folder name in GBK from an
// archive made on Windows, say), which the binding library cannot convert to
// UTF-8 text and refuses with a bare cast error.
#include <pybind11/pybind11.h>

#include <string>

namespace LxKit2 {

// The bytes the system means by `text`, for handing to a file function:
// os.fsencode, so a name that is not UTF-8 still opens the same file.
std::string SystemBytes(const pybind11::handle& text);

// `text` as UTF-8 for showing: the system's bytes decoded as UTF-8, what
// cannot be decoded replaced by U+FFFD.
std::string ShownText(const pybind11::handle& text);

}  // namespace LxKit2
