/*
 * Execute packs its settings into a request, which either the installed responder or a Qt file
 * dialog answers. An answer without files counts as a cancel and leaves the kept names untouched.
 * Otherwise the files are stored, and the first becomes both the name preselected next time and
 * the source of the working folder. Paths turn into POSIX form on the way into Qt and back into
 * drive paths on the way out.
 */
#include "Dialogs.h"

#include "Application.h"
#include "Control.h"
#include "platform/CurrentDirectory.h"
#include "platform/PathMap.h"
#include "platform/PathSyntax.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QStringList>

namespace toolkit {

namespace {

// An empty function here means that the Qt dialog is used. The static is built on first use, so
// the order of static initialization does not matter.
TDialogResponder& responder()
{
    static TDialogResponder r;
    return r;
}

// "MPx files|*.mp?" -> "MPx files (*.mp?)"; several pairs are joined by ";;".
QString qtFilter(const std::string& filter)
{
    const QStringList parts = ToQString(filter).split(QLatin1Char('|'));
    QStringList out;
    // The bound drops a description that has no pattern: "A|*.a;*.b|C" has three parts, gives "A
    // (*.a *.b)" and stops at i = 2. Semicolons become spaces because Qt separates patterns that
    // way.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        out << parts[i] + QStringLiteral(" (") + QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' '))
                   + QStringLiteral(")");
    return out.join(QStringLiteral(";;"));
}

std::string posixBytes(const QString& path)
{
    const QByteArray b = QFile::encodeName(path);
    return std::string(b.constData(), size_t(b.size()));
}

std::optional<std::vector<std::string>> runQtDialog(const TDialogRequest& request)
{
    QFileDialog dialog(Application().MainForm(), ToQString(request.Title), QDir::currentPath(), qtFilter(request.Filter));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(request.MultiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(ToQString(request.DefaultExt));
    if (!request.FileName.empty()) {
        // A kept name with no POSIX counterpart is just not preselected; the dialog still opens.
        if (auto posix = platform::ToPosixPath(request.FileName))
            dialog.selectFile(QFile::decodeName(QByteArray(posix->data(), qsizetype(posix->size()))));
    }
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    std::vector<std::string> paths;
    for (const QString& chosen : dialog.selectedFiles()) {
        const std::string posix = posixBytes(chosen);
        // Files outside every drive keep their POSIX path, which the engine opens as well.
        paths.push_back(platform::ToDrivePath(posix).value_or(posix));
    }
    return paths;
}

// The folder part of a path: "C:\A\X.MP3" -> "C:\A", "C:\X.MP3" -> "C:\", "/x.mp3" -> "/".
std::string folderOf(const std::string& path)
{
    const size_t cut = path.find_last_of("\\/");
    if (cut == std::string::npos)
        return {};
    // A root keeps its separator. "C:\X.MP3" is cut at 2 and tested as "C:\"; "C:\A\X.MP3" is cut
    // at 4 and loses the separator. Without this "/x.mp3" would give an empty folder, which
    // Execute skips.
    const bool root = cut == 0 || platform::IsDriveRoot(std::string_view(path).substr(0, cut + 1));
    return path.substr(0, root ? cut + 1 : cut);
}

} // namespace

void SetDialogResponder(TDialogResponder r)
{
    responder() = std::move(r);
}

TOpenDialog::TOpenDialog(TComponent* owner, const std::string& name) : TComponent(owner)
{
    Name = name;
}

bool TOpenDialog::Execute()
{
    // The values follow the member order of TDialogRequest, so a change there has to be repeated
    // here.
    const TDialogRequest request{Title, Filter, DefaultExt, AllowMultiSelect, fileName_};
    std::optional<std::vector<std::string>> chosen = responder() ? responder()(request) : runQtDialog(request);
    if (!chosen || chosen->empty())
        return false;
    files_ = std::move(*chosen);
    fileName_ = files_.front();
    // Choosing files makes their folder the working folder.
    if (const std::string folder = folderOf(fileName_); !folder.empty())
        platform::SetCurrentDirectoryA(folder);
    return true;
}

} // namespace toolkit
