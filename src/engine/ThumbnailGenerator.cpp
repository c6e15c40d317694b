/*
 * Collects image paths in numbered list files in the work folder and, on a thread of its own, has
 * an external tool make three JPEG renditions of the listed images. saveSourceFilesList() filters
 * and stores, generateThumbnails() starts the thread, and start() works through the lists and
 * posts the outcome to the main thread. The list being filled has no lock, so paths must be added
 * before the start and not during a run. mLock guards the list of failed images, which other
 * threads may read.
 */
#include "engine/ThumbnailGenerator.h"

#include "engine/Thumbnailhandler.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVLogger.h"
#include "platform/KVMainThread.h"
#include "platform/KVPlist.h"
#include "platform/KVThreadPriority.h"
#include "platform/KVTiming.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <mutex>

namespace {

// The lists are found again by this suffix. The pattern in start() spells it out once more and has
// to change with it.
const QString kListSuffix = QStringLiteral(".svthmtxt");

QString listPath(const QString &folder, int number)
{
    return QStringLiteral("%1/source_%2%3").arg(folder).arg(number).arg(kListSuffix);
}

// "%lf" of a size, as the image tool reads it.
QString sizeText(double value)
{
    // asprintf() does not follow the user's locale, so the decimal sign is a point: 135 gives
    // "135.000000".
    return QString::asprintf("%lf", value);
}

void prepareExiv2()
{
    static std::once_flag once;
    // XmpParser::initialize() is not thread-safe, and several generators may run at once;
    // call_once() lets one of them do the set-up while the others wait.
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

} // namespace

ThumbnailGenerator::ThumbnailGenerator(const QStringList &files)
    : mFileExtensions{QStringLiteral("tif"),  QStringLiteral("tiff"), QStringLiteral("bmp"), QStringLiteral("dib"),
                      QStringLiteral("rle"),  QStringLiteral("gif"),  QStringLiteral("jpg"), QStringLiteral("jpeg"),
                      QStringLiteral("jpe"),  QStringLiteral("jfif"), QStringLiteral("png"), QStringLiteral("jp2"),
                      QStringLiteral("psd"),  QStringLiteral("tga")}
{
    (void)files;
}

ThumbnailGenerator::~ThumbnailGenerator()
{
    // The thread has to end before the mark is cleared. A callback still queued on the main loop
    // carries its own copy of mAlive, finds false there and does not touch the destroyed object.
    wait();
    *mAlive = false;
}

void ThumbnailGenerator::wait()
{
    if (mThread.joinable()) {
        // A thread cannot join itself, so a wait() that comes from the generator thread lets it
        // run on detached.
        if (mThread.get_id() == std::this_thread::get_id())
            mThread.detach();
        else
            mThread.join();
    }
}

bool ThumbnailGenerator::isSupportedFileType(const QString &path) const
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot does not start an extension: ".jpg" is refused, while "a.b.JPG" is tested as
    // "jpg".
    if (dot <= 0)
        return false;
    return mFileExtensions.contains(name.mid(dot + 1).toLower());
}

void ThumbnailGenerator::writeSourceList()
{
    QString error;
    if (!KVPlist::write(listPath(mDestinationFolder, fileCounter), QVariant(filesListArray),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner, &error))
        SVLogger::logInteractiveTrace(QStringLiteral("Thumbnails: cannot write the source list %1: %2")
                                          .arg(listPath(mDestinationFolder, fileCounter), error));
    // The next list gets a new number, so it does not overwrite this one.
    ++fileCounter;
    filesListArray.clear();
}

void ThumbnailGenerator::saveSourceFilesList(const QString &path)
{
    if (!isSupportedFileType(path))
        return;
    filesListArray.append(path);
    // A full list goes to disk at once, which keeps the list in memory short; start() writes the
    // rest.
    if (filesListArray.size() == kPathsPerList)
        writeSourceList();
}

bool ThumbnailGenerator::executeThumbnailGenerator(const QStringList &arguments)
{
    QProcess tool;
    tool.setProgram(SVLocalizedString(QStringLiteral("ImageToolPath")));
    tool.setArguments(arguments);
    // With the null device at all three ends the tool can neither wait for input nor block on a
    // full pipe that is not read.
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.setStandardOutputFile(QProcess::nullDevice());
    tool.setStandardErrorFile(QProcess::nullDevice());
    tool.start();
    if (!tool.waitForStarted(-1)) {
        SVLogger::logInteractiveTrace(QStringLiteral("Thumbnails: the image tool %1 cannot be started: %2")
                                          .arg(tool.program(), tool.errorString()));
        return false;
    }
    if (!tool.waitForFinished(KVTiming::milliseconds("ImageToolTimeout", 300))) {
        tool.kill();
        // Waits for the killed tool to be gone, so that it no longer writes when the caller
        // removes its unfinished file.
        tool.waitForFinished(-1);
        return false;
    }
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

bool ThumbnailGenerator::cropImage(const QString &image, int width, int height, QSizeF size, const QString &saveAs)
{
    // The square has the shorter edge as its side: 4000 x 3000 is cut to 3000 x 3000.
    const int m = std::min(width, height);
    // makeRenditions() tests the same condition before it calls this, so the two must stay alike.
    if (size.width() > m || width == height)
        return false;
    return executeThumbnailGenerator(
        {QStringLiteral("-c"), sizeText(m), sizeText(m), image, QStringLiteral("--out"), saveAs});
}

bool ThumbnailGenerator::scaleImage(const QString &image, int width, int height, QSizeF size, const QString &quality,
                                    const QString &saveAs, int imageType, int thumbnailType)
{
    (void)imageType;
    if (thumbnailType != Intermediate && thumbnailType != Small && thumbnailType != Tiny)
        return false;
    QStringList arguments{QStringLiteral("-s"), QStringLiteral("format"),        QStringLiteral("jpeg"),
                          QStringLiteral("-s"), QStringLiteral("formatOptions"), quality};
    // An image within the bounds on both sides is re-encoded without a resize. For 1280 x 960, an
    // image of 1000 x 700 gets no -Z, but one of 1000 x 1200 does, because its height is over.
    if (!(size.width() >= width && size.height() >= height))
        arguments << QStringLiteral("-Z") << sizeText(size.width()) + QLatin1Char('x') + sizeText(size.height());
    arguments << image << QStringLiteral("--out") << saveAs;
    return executeThumbnailGenerator(arguments);
}

QString ThumbnailGenerator::createDestinationHeirarchy(const QString &path)
{
    // Mirrors the folders of the image below the work folder: "/p/a/x.jpg" gives "<work
    // folder>/p/a/". The last part is the file name and gets no folder. An empty result means
    // failure.
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return QString();
    QString folder = mDestinationFolder;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const QString &part = parts[i];
        // Only plain names: the mirror stays inside the work folder.
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return QString();
        folder += QLatin1Char('/') + part;
        // The second isDir() accepts a folder that another thread or process made between the
        // first test and mkdir().
        if (!QFileInfo(folder).isDir() && !QDir().mkdir(folder) && !QFileInfo(folder).isDir())
            return QString();
    }
    return folder + QLatin1Char('/');
}

int ThumbnailGenerator::imageType(const QString &path)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension == QLatin1String("tif") || extension == QLatin1String("tiff"))
        return 0;
    if (extension == QLatin1String("bmp") || extension == QLatin1String("dib") || extension == QLatin1String("rle"))
        return 1;
    if (extension == QLatin1String("gif"))
        return 2;
    if (extension == QLatin1String("png"))
        return 4;
    if (extension == QLatin1String("jp2"))
        return 5;
    // Not just the jpg family ends here but also psd, tga and unknown extensions.
    return 3;
}

void ThumbnailGenerator::calImageSize(const QString &path, int *width, int *height)
{
    *width = 0;
    *height = 0;
    prepareExiv2();
    // A failure leaves 0 x 0, which makeRenditions() takes for an unreadable image. The exceptions
    // have to stop here, since one that leaves the generator thread would end the program.
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        if (!image.get())
            return;
        image->readMetadata();
        if (image->pixelWidth() > 0 && image->pixelHeight() > 0) {
            *width = image->pixelWidth();
            *height = image->pixelHeight();
        }
    } catch (const Exiv2::AnyError &) {
    } catch (const std::exception &) {
    }
}

// Goes on after a failed rendition, so that the others can still be uploaded; the result is true
// only when all three were made.
bool ThumbnailGenerator::makeRenditions(const QString &path)
{
    int width = 0, height = 0;
    calImageSize(path, &width, &height);
    if (width <= 0 || height <= 0)
        return false;
    const QString folder = createDestinationHeirarchy(path);
    if (folder.isEmpty())
        return false;
    // The extension stays in the name, so "a.jpg" and "a.png" of one folder do not share a
    // rendition: "a.jpg_THSML" and "a.png_THSML".
    const QString base = folder + QFileInfo(path).fileName();
    const int type = imageType(path);
    bool ok = true;

    // A rendition the tool could not finish is removed, so that no
    // half-made file (a full-size crop) is taken for a thumbnail.
    auto check = [&ok](bool made, const QString &file) {
        if (!made) {
            QFile::remove(file);
            ok = false;
        }
    };

    const QString intermediate = base + QStringLiteral("_THINT");
    check(scaleImage(path, width, height, mIntermediateSize1, QStringLiteral("62"), intermediate, type, Intermediate),
          intermediate);

    const struct
    {
        QSizeF size;
        const char *quality;
        const char *suffix;
        ThumbnailType kind;
    } squares[] = {{mIntermediateSize2, "62", "_THSML", Small}, {mIntermediateSize3, "80", "_THTIN", Tiny}};
    for (const auto &square : squares) {
        const QString file = base + QLatin1String(square.suffix);
        const QString quality = QLatin1String(square.quality);
        // For a size of 135, an image of 4000 x 3000 has m = 3000 and is cropped first. One of 200
        // x 100 has m = 100, too small for the crop, and is scaled whole; so is one of 200 x 200,
        // already a square.
        const int m = std::min(width, height);
        const bool croppable = !(square.size.width() > m || width == height);
        bool made;
        // The crop is written to the target file, and scaleImage() then reads and replaces that
        // same file, with m x m as its present size. After a failed crop the scaling is left out.
        if (croppable)
            made = cropImage(path, width, height, square.size, file)
                   && scaleImage(file, m, m, square.size, quality, file, type, square.kind);
        else
            made = scaleImage(path, width, height, square.size, quality, file, type, square.kind);
        check(made, file);
    }
    return ok;
}

void ThumbnailGenerator::start()
{
    {
        // Cleared first, so that a query during this run does not get the images of the run
        // before.
        std::lock_guard<std::mutex> guard(mLock);
        mUnreadable.clear();
    }
    if (thumbnailDelegate)
        thumbnailDelegate->didThumbnailGeneratorStarted(this);
    if (!filesListArray.isEmpty())
        writeSourceList();

    // The lists in the order they were written.
    static const QRegularExpression listName(QStringLiteral("^source_(\\d+)\\.svthmtxt$"));
    QList<QPair<long long, QString>> lists;
    const QStringList names = QDir(mDestinationFolder).entryList({QStringLiteral("*") + kListSuffix}, QDir::Files);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = listName.match(name);
        // The number is the sort key because by name "source_10" would come before "source_2". A
        // file with the suffix but another name gets -1 and is worked through first.
        lists.append({match.hasMatch() ? match.captured(1).toLongLong() : -1, name});
    }
    std::sort(lists.begin(), lists.end());

    QStringList failed;
    for (const auto &entry : lists) {
        const QString file = mDestinationFolder + QLatin1Char('/') + entry.second;
        const QVariantList paths = KVPlist::read(file).toList();
        for (const QVariant &value : paths) {
            const QString path = value.toString();
            if (!QFileInfo(path).isFile()) {
                // cleanPath() removes doubled slashes, as joining a prefix and a path can leave
                // them, so that an image is reported in one form.
                failed.append(QDir::cleanPath(path));
                SVLogger::logInteractiveTrace(QStringLiteral("Thumbnails: %1 is no longer there").arg(path));
                continue;
            }
            if (!makeRenditions(path)) {
                failed.append(QDir::cleanPath(path));
                SVLogger::logInteractiveTrace(QStringLiteral("Thumbnails: no thumbnails for %1").arg(path));
            }
        }
        // Removed only after its images were worked through; a run broken off midway leaves the
        // list for a later start() on this folder.
        QFile::remove(file);
    }

    {
        // Stored before the callback is posted, so that its receiver finds the full list.
        std::lock_guard<std::mutex> guard(mLock);
        mUnreadable = failed;
    }
    Thumbnailhandler *delegate = thumbnailDelegate;
    if (!delegate)
        return;
    const bool allMade = failed.isEmpty();
    KVMainThread::post([this, alive = mAlive, delegate, allMade] {
        // The batch may have been torn down (its window closed, the user
        // disconnected) before the main loop came to this.
        if (!*alive)
            return;
        if (allMade)
            delegate->didThumbnailGeneratorFinished(this);
        else
            delegate->didThumbnailGenerationFailed(this);
    });
}

void ThumbnailGenerator::generateThumbnails()
{
    // Assigning to a joinable std::thread ends the program, so a run still going is waited for and
    // the caller blocks until then.
    wait();
    mThread = std::thread([this] {
        // The disk and the processor go to others first while the pictures
        // are worked on (the image tool inherits it), instead of a pause
        // after each picture.
        KVLowThreadPriority low;
        start();
    });
}

QStringList ThumbnailGenerator::unreadableImages() const
{
    // The copy is made under the lock, so the caller keeps its list when a new run clears the
    // member.
    std::lock_guard<std::mutex> guard(mLock);
    return mUnreadable;
}

// Brings the lists on disk in line with renamed files or folders; paths still in memory are not
// looked at. It gives up at the first path without a replacement or the first list that cannot be
// written, and lists rewritten before that stay changed.
bool ThumbnailGenerator::regenarateThumbnailSetWith(const QVariantMap &renames)
{
    const QStringList names = QDir(mDestinationFolder).entryList({QStringLiteral("*") + kListSuffix}, QDir::Files);
    for (const QString &name : names) {
        const QString file = mDestinationFolder + QLatin1Char('/') + name;
        QStringList rewritten;
        for (const QVariant &value : KVPlist::read(file).toList()) {
            const QString path = value.toString();
            // A path that still exists is kept, even if a rename would match it.
            if (QFileInfo::exists(path)) {
                rewritten.append(path);
                continue;
            }
            QString placed;
            // The map is sorted by key, so "/a" is tried before "/a/b"; a candidate that does not
            // exist lets the search go on.
            for (auto it = renames.begin(); it != renames.end() && placed.isEmpty(); ++it) {
                QString oldPath = it.key();
                while (oldPath.size() > 1 && oldPath.endsWith(QLatin1Char('/')))
                    oldPath.chop(1);
                // Component by component: "/a/b" holds "/a/b/c", not "/a/bc".
                if (!oldPath.isEmpty()
                    && (path == oldPath || path.startsWith(oldPath + QLatin1Char('/')))) {
                    // With "/a/b" renamed to "/a/x", "/a/b/c.jpg" becomes "/a/x" plus "/c.jpg".
                    // For the renamed path itself the tail is empty.
                    const QString candidate = it.value().toString() + path.mid(oldPath.size());
                    if (QFileInfo::exists(candidate))
                        placed = candidate;
                }
            }
            if (placed.isEmpty())
                return false;
            rewritten.append(placed);
        }
        if (!KVPlist::write(file, QVariant(rewritten)))
            return false;
    }
    return true;
}
