#pragma once
// Every text the user sees passes through translate(). The core knows no GUI
// toolkit: the application installs the toolkit's catalog lookup at start-up;
// until then texts come back unchanged.

#include <functional>
#include <initializer_list>
#include <string>

using Translator = std::function<std::string(const std::string&)>;

std::string translate(const std::string& text);
// The translation of `text` with "%1", "%2", ... replaced by `values` in order:
// a translation may put the values where its language wants them.
std::string translate(const std::string& text, std::initializer_list<std::string> values);
// Marks a text for the catalog where it is kept (a table, a constant) rather than
// shown; the code that shows it passes it through translate().
constexpr const char* translatable(const char* text) { return text; }
// Installs (or, with an empty function, removes) the lookup used by translate().
void setTranslator(Translator translator);
