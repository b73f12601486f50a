#pragma once
// GL error checks and the GL state dump. Every function needs a current context on the calling thread.

#include <initializer_list>
#include <string>

namespace kxGL {

// Drains the GL error flags. Bounded: a lost context (GL_CONTEXT_LOST) or a context that keeps
// answering errors stops the loop after a fixed number of reads.
void ClearErrors();
// True when no error was pending. Otherwise writes one DEBUG "gl" line per call ("GL Error in file
// '<file>' at <line>: <name>\n<dump>"; file may be null) unless the process log refuses DEBUG, and
// drains the errors.
bool CheckForErrors(const char* file, unsigned line);
// JSON text of 113 GL states and the bindings of the texture units that are not in their default
// state (under "GL_TEXTURE (not in default state)"). States whose value is in exclude are skipped.
// Restores the active texture unit and ends with ClearErrors.
std::string DumpOpenGLStatesToJson(const std::initializer_list<unsigned>& exclude);

}  // namespace kxGL
