#pragma once
// Secrets given on the command line (API keys, client secrets, passwords) are visible to other
// local users in process listings and stay in shell histories. Every secret argument may instead be
//   "-"         the next line of the standard input (read without echo on a terminal), or
//   "env:NAME"  the value of the environment variable NAME (letters, digits, '_').
// A secret that is itself "-" or begins with "env:" is given through the standard input.

#include <string>

namespace tq {

// Replaces value by the secret it designates (unchanged when it is a plain value). False after one
// CRITICAL line naming label (never a value) when the standard input has no line, the variable is
// not set, or the secret is empty and allowEmpty is false.
bool ResolveSecretArgument(std::string& value, const std::string& label, bool allowEmpty);

// One line of the standard input without its line end, with terminal echo off while it is typed.
std::string ReadSecretLine();

}  // namespace tq
