/*
 * Gives a library a class that reports its version as numbers and as ready-made texts, through one
 * macro for the header and one for a source file. The number, commit and date getters return the
 * macro arguments directly and never touch the texts. The description getters go through a private
 * accessor that holds one constant set of strings, built on the first request, and return pointers
 * into it. Callers therefore neither free nor copy the result, but must not use it once static
 * objects have been destroyed at process exit.
 */
#pragma once
// The Version class every library exports: static members only, constant results.
//
//     // header, inside the library's namespace
//     KX_DECLARE_LIBRARY_VERSION(Version);
//     // one source file, at global scope
//     KX_DEFINE_LIBRARY_VERSION(kxSvgExt::Version, 3, 0, 0, 1297, "3d96f40405c8d0b4", 2026, 2)
//
// Description texts: "3.0", "3.0.0", "3.0.0.1297" or "3.0.0.1297 #<commit>", and
// "3.0.0.1297 #<commit> 2026-2" (month not zero-filled). The boolean arguments of the description
// members do not change the texts except the commit flag of the revision text.

#include <string>

namespace kx {
namespace impl {

// Holds one finished string per description form, because the getters return const char* and need
// storage that outlives the call. The macro keeps the object const, so the pointers handed out
// stay valid between calls.
struct LibraryVersionTexts {
    // Takes its arguments in the order the defining macro passes them. Six of the seven are plain
    // ints, so two swapped numbers still compile and only show up as a wrong text.
    LibraryVersionTexts(int major, int minor, int release, int revision, const char* commitId, int year,
                        int month);
    std::string majorMinor;
    std::string majorMinorRelease;
    // Returned only when the caller passes false for withCommitId.
    std::string revision;            // without the commit identifier
    // The default form: calling the revision getter without arguments yields this one, as
    // withCommitId defaults to true.
    std::string revisionWithCommit;  // with " #<commit>"
    // Not suited to sorting as text, since the month has no leading zero: "2026-10" sorts before
    // "2026-2".
    std::string revisionDate;        // with the commit and " <year>-<month>"
};

}  // namespace impl
}  // namespace kx

// Expands without a final semicolon, so the use supplies it. Types are named from kx::impl, which
// lets the class live in another library's namespace. A // comment inside the macro would swallow
// the continued lines after it.
#define KX_DECLARE_LIBRARY_VERSION(ClassName)                                                \
    class ClassName {                                                                        \
    public:                                                                                  \
        static int GetMajor();                                                               \
        static int GetMinor();                                                               \
        static int GetRelease();                                                             \
        static int GetRevision();                                                            \
        static const char* GetCommitId();                                                    \
        static int GetYear();                                                                \
        static int GetMonth();                                                               \
        static const char* GetDescStringMajorMinor(bool withFlags = false);                  \
        static const char* GetDescStringMajorMinorRelease(bool withFlags = false);           \
        static const char* GetDescStringMajorMinorReleaseRevision(bool withFlags = false,    \
                                                                  bool withCommitId = true); \
        static const char* GetDescStringMajorMinorReleaseRevisionDate();                     \
        static bool IsBeta();                                                                \
        static bool IsDebug();                                                               \
        static bool IsDev();                                                                 \
                                                                                             \
    private:                                                                                 \
        static const kx::impl::LibraryVersionTexts& texts();                                 \
    }

// Use it in exactly one source file: the functions are not inline, so a second use gives duplicate
// definitions at link time. The local static is initialised once even when several threads ask
// first together, and also works when called during another file's static initialisation. CommitId
// is returned as passed, so it needs static lifetime, as a string literal has. Write the month
// without a leading zero: 08 is an invalid octal literal and 010 would mean 8.
#define KX_DEFINE_LIBRARY_VERSION(VersionClass, Major, Minor, Release, Revision, CommitId, Year, Month)    \
    const kx::impl::LibraryVersionTexts& VersionClass::texts() {                                           \
        static const kx::impl::LibraryVersionTexts sTexts(Major, Minor, Release, Revision, CommitId, Year, \
                                                          Month);                                          \
        return sTexts;                                                                                     \
    }                                                                                                      \
    int VersionClass::GetMajor() { return Major; }                                                         \
    int VersionClass::GetMinor() { return Minor; }                                                         \
    int VersionClass::GetRelease() { return Release; }                                                     \
    int VersionClass::GetRevision() { return Revision; }                                                   \
    const char* VersionClass::GetCommitId() { return CommitId; }                                           \
    int VersionClass::GetYear() { return Year; }                                                           \
    int VersionClass::GetMonth() { return Month; }                                                         \
    const char* VersionClass::GetDescStringMajorMinor(bool) { return texts().majorMinor.c_str(); }         \
    const char* VersionClass::GetDescStringMajorMinorRelease(bool) {                                       \
        return texts().majorMinorRelease.c_str();                                                          \
    }                                                                                                      \
    const char* VersionClass::GetDescStringMajorMinorReleaseRevision(bool, bool withCommitId) {            \
        return withCommitId ? texts().revisionWithCommit.c_str() : texts().revision.c_str();               \
    }                                                                                                      \
    const char* VersionClass::GetDescStringMajorMinorReleaseRevisionDate() {                               \
        return texts().revisionDate.c_str();                                                               \
    }                                                                                                      \
    bool VersionClass::IsBeta() { return false; }                                                          \
    bool VersionClass::IsDebug() { return false; }                                                         \
    bool VersionClass::IsDev() { return false; }
