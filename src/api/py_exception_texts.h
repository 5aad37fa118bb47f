#pragma once
// Texts of C++ errors may quote what the system gave (a path in a folder
// whose name is not UTF-8, say). The binding library turns an error's text
// into a Python str strictly, and such a text would surface as a bare
// UnicodeDecodeError in place of the error; the module's translator decodes
// it with replacement characters and raises the error's own Python type.
namespace LxKit2 {

// Registers the translator, for this module only; once, at import.
void InstallExceptionTextTranslator();

}  // namespace LxKit2
