/*
 * Turns a name handed over as a drive path, a file URI or a plain path into absolute files that
 * can be played, or into a line of text saying why not. ExpandSource first reduces the name to a
 * POSIX path, makes it absolute through AbsoluteSourcePath, asks whether its file system answers,
 * and only then looks at the file or folder itself. EntryFromOutside takes the shorter way for a
 * single file: it resolves the path and tests the name, then reports a refusal on stderr instead
 * of returning it. Nothing is kept between calls.
 */
#include "Sources.h"

#include "platform/FindFile.h"
#include "platform/LastError.h"
#include "platform/NetworkProbe.h"
#include "platform/PathMap.h"
#include "platform/PathSyntax.h"
#include "platform/RealPath.h"
#include "platform/Text.h"
#include "toolkit/FileListBox.h"

#include <QByteArray>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const would otherwise be private to its source file.
const char* const kNotAudioName = "not a *.mp? file";

namespace {

// Single names and folder listings are both matched against this one mask, so the two ways accept
// the same names.
constexpr const char* kMask = "*.mp?";
constexpr const char* kNoAnswer = "the network drive does not answer";

// A URI of a scheme other than a drive letter's one character: "scheme://...". Everything
// else is a POSIX path, "C:x.mp3" and "a:b.mp3" among them.
bool isUri(std::string_view s)
{
    // A colon at index 0 or 1 is no scheme: "C:x.mp3" has it at 1 and stays a path.
    const size_t colon = s.find(':');
    if (colon == std::string_view::npos || colon < 2 || !std::isalpha(static_cast<unsigned char>(s[0])))
        return false;
    for (size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    // The second test admits "file:/a.mp3", which has a single slash; "ab:c.mp3" fails both tests
    // and stays a path.
    return s.substr(colon + 1).starts_with("//") || PathOfFileUri(s);
}

// stat follows links, so a link to a regular file counts, while a dangling link or any other
// failure gives false.
bool isPlainFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

std::optional<std::string> PathOfFileUri(std::string_view uri)
{
    constexpr std::string_view scheme = "file:";
    if (uri.size() < scheme.size())
        return std::nullopt;
    for (size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(uri[i])) != scheme[i])
            return std::nullopt;
    std::string_view rest = uri.substr(scheme.size());
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const size_t slash = rest.find('/');
        const std::string_view host = rest.substr(0, slash);
        if (!host.empty() && host != "localhost")
            return std::nullopt;
        if (slash == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(slash);
    }
    if (!rest.starts_with('/'))
        return std::nullopt;
    // A query or fragment is no part of the path ("#" in a name is encoded as %23).
    rest = rest.substr(0, rest.find_first_of("?#"));
    const QByteArray path = QByteArray::fromPercentEncoding(QByteArray(rest.data(), qsizetype(rest.size())));
    // A decoded %00 would end the C string early in stat and name a different file.
    if (path.contains('\0'))
        return std::nullopt;
    return std::string(path.constData(), size_t(path.size()));
}

std::string FileUriOf(std::string_view path)
{
    const QByteArray encoded = QByteArray(path.data(), qsizetype(path.size())).toPercentEncoding("/");
    return "file://" + std::string(encoded.constData(), size_t(encoded.size()));
}

bool HasAudioName(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return platform::MaskMatches(kMask, slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<std::string> AbsoluteSourcePath(const std::string& path, std::string& error)
{
    std::string full = path;
    if (full.empty() || full.front() != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) {
            error = errno == ENOENT ? "the working folder no longer exists" : std::strerror(errno);
            return std::nullopt;
        }
        full = std::string(cwd) + "/" + full;
    }
    // The kernel opens what a path names after its links: "link/../x" is beside the link's
    // target, which a shortening of the text alone would miss.
    uint32_t code = platform::ERROR_SUCCESS;
    auto resolved = platform::ResolvePath(full, platform::Resolve::Dots, &code);
    if (!resolved) {
        // Any code other than these two is reported as a name that is too long.
        error = code == platform::ERROR_BAD_NETPATH ? kNoAnswer
            : code == platform::ERROR_CANT_RESOLVE_FILENAME ? std::strerror(ELOOP)
                                                             : std::strerror(ENAMETOOLONG);
        return std::nullopt;
    }
    return resolved;
}

void TellLeftOut(std::string_view name, std::string_view why)
{
    const std::string line = "quillo: " + platform::TerminalSafe(name) + ": " + std::string(why) + "\n";
    std::fputs(line.c_str(), stderr);
}

std::optional<std::string> EntryFromOutside(const std::string& path)
{
    std::string why;
    const auto full = AbsoluteSourcePath(path, why);
    // The mask is tested on the resolved path, not on the text as given. From here a non-empty why
    // means refusal, even though full holds a path.
    if (full && !HasAudioName(*full))
        why = kNotAudioName;
    if (!full || !why.empty()) {
        TellLeftOut(path, why);
        return std::nullopt;
    }
    // A path for which ToDrivePath gives nothing is entered as the POSIX path itself.
    return platform::ToDrivePath(*full).value_or(*full);
}

// Each return leaves either Files or Error filled, never both, so a caller can test either one.
TSourceFiles ExpandSource(const std::string& source, TNames names)
{
    TSourceFiles out;
    std::string path = source;
    // An empty name would otherwise become the working folder plus "/" and add everything playable
    // there.
    if (source.empty()) {
        out.Error = std::strerror(ENOENT);
        return out;
    }
    // With TNames::Posix, "C:\MUSIC" skips this branch and the URI one, and is looked up as a file
    // name in the working folder.
    if (names == TNames::DrivePaths && platform::IsFullDrivePath(source)) {
        uint32_t code = platform::ERROR_SUCCESS;
        const auto posix = platform::ToPosixPath(source, &code);
        if (!posix) {
            out.Error = code == platform::ERROR_BAD_NETPATH ? kNoAnswer : std::strerror(ENOENT);
            return out;
        }
        path = *posix;
    } else if (isUri(source)) {
        const auto local = PathOfFileUri(source);
        if (!local) {
            out.Error = "not a local file";
            return out;
        }
        path = *local;
    }
    const auto full = AbsoluteSourcePath(path, out.Error);
    if (!full)
        return out;
    path = *full;

    // A network file system that stopped answering would hold the caller, the window, in stat:
    // its root is asked with a deadline first, as the folder tree asks it, also where a link
    // on the way leads there.
    if (!platform::PathAnswers(path)) {
        out.Error = kNoAnswer;
        return out;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        out.Error = std::strerror(errno);
        return out;
    }
    if (S_ISDIR(st.st_mode)) {
        // Listing needs read permission and the stat of each entry needs search permission;
        // without this test a folder lacking the latter would be reported as having no matching
        // files.
        if (::access(path.c_str(), R_OK | X_OK) != 0) {
            out.Error = std::strerror(errno);
            return out;
        }
        // The root already ends in a slash; adding another would give "//a.mp3".
        const std::string folder = path == "/" ? path : path + '/';
        // A matching name is not enough: a subfolder called "live.mp3" is dropped by isPlainFile.
        for (const std::string& name : toolkit::SortedFileNames(path, kMask))
            if (isPlainFile(folder + name))
                out.Files.push_back(folder + name);
        if (out.Files.empty())
            out.Error = "no *.mp? files in this folder";
        return out;
    }
    if (!S_ISREG(st.st_mode)) {
        out.Error = "not a plain file";
        return out;
    }
    // The name is tested only after the folder branch, so folders may have any name.
    if (!HasAudioName(path)) {
        out.Error = kNotAudioName;
        return out;
    }
    if (::access(path.c_str(), R_OK) != 0) {
        out.Error = std::strerror(errno);
        return out;
    }
    out.Files.push_back(path);
    return out;
}
