// Path pieces: the folder that holds a path, and its last name.
#pragma once

#include <string>
#include <string_view>

namespace kit {

// The folder that holds `path`: "/a/b" for "/a/b/c", "/" for "/c", "." for
// a bare name.
std::string pathFolder(std::string_view path);

// The last name of `path`: "c" for "/a/b/c" and for "c".
std::string pathBaseName(std::string_view path);

// A file error of the form "PATH: reason", as the file helpers and the
// property-list readers give it, without the path that starts it; any other
// text as it is.
std::string withoutPath(std::string_view error, std::string_view path);

}  // namespace kit
