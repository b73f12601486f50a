#pragma once
// How a command-line argument may appear in a log line. Arguments can be secrets (API keys,
// passwords, pass phrases), so a log line shows an argument only when it has the shape of a switch
// or a command word; anything else is described by its position.

#include <cstddef>
#include <string>

namespace tq {

// The argument itself when it looks like a switch ("-v", "--conf-file": one or two '-' then
// letters, digits, '-' or '_', at most 64 characters) or a command word (1 to 32 lower-case ASCII
// letters); a switch joined to a value by '=' shows as "--name=<hidden>"; anything else as
// "<argument N hidden>", N being its index in the argument vector.
std::string describeArgument(const std::string& argument, size_t index);

// An argument out of place in a command that takes a secret: it may be that secret typed without its
// switch ("swordfish" for "--password swordfish"), so whatever its shape it shows as
// "<argument N, L characters>", N its index in the argument vector and L its length in characters.
std::string describeStrayArgument(const std::string& argument, size_t index);

}  // namespace tq
