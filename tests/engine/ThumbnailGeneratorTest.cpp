/*
 * Checks how pictures become three smaller JPEG renditions and how a batch of them reaches the
 * storage. The ThumbnailTest cases drive a ThumbnailGenerator alone: a destination folder and
 * sizes are set, sources are listed, then generation runs either synchronously or with its end
 * reported through the main loop. The ThumbnailBatchTest cases add a test drive and run a
 * ThumbnailController, which generates, uploads and then tidies its work folders. Renditions
 * mirror the full source path below the work folder, and later below the drive destination.
 */
#include "KWTestImages.h"

#include "KWSessionTestSupport.h"
#include "KWEngineTestSupport.h"
#include "engine/ThumbnailController.h"
#include "engine/ThumbnailControllerHandler.h"
#include "engine/ThumbnailGenerator.h"
#include "engine/Thumbnailhandler.h"
#include "platform/KVTiming.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include "KWTempDir.h"
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Plain counters are enough here, because a generator's end is delivered through the main loop,
// the same thread that reads them in waitUntil.
struct GeneratorEnd : Thumbnailhandler
{
    void didThumbnailGeneratorFinished(ThumbnailGenerator *) override { ++finished; }
    void didThumbnailGenerationFailed(ThumbnailGenerator *) override { ++failed; }
    int finished = 0;
    int failed = 0;
};

// The counter is atomic so that the batch may report its end from another thread than the one
// polling it.
struct BatchEnd : ThumbnailControllerHandler
{
    void didThumbnailOperationFinished(ThumbnailController *) override { ++finished; }
    std::atomic<int> finished{0};
};

// Holds a temporary home with a picture folder and a parent for work folders. Settings made
// through KVTiming, the configuration table and the environment are global, so TearDown resets
// them for the next test.
class ThumbnailTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without these the pauses between images and upload retries would add to each test's run
        // time.
        KVTiming::set("ThumbnailImagePause", 0);
        KVTiming::set("ThumbnailUploadRetryPause", 0);
        ASSERT_TRUE(kwtest::useTableWith(mHome.path(), {}));
        mPictures = mHome.path() + "/Pictures";
        mWorkParent = mHome.dataDir() + "/kavrin-wanderly/ann";
        ASSERT_TRUE(QDir().mkpath(mPictures));
        ASSERT_TRUE(QDir().mkpath(mWorkParent));
    }
    void TearDown() override
    {
        KVTiming::clear();
        SVConfigurationTable::setTablePath(QString());
        qunsetenv("KVODX_FAULTS");
    }

    QString picture(const QString &name) const { return mPictures + "/" + name; }
    // Where the generator mirrors a picture of mPictures.
    QString mirrored(const QString &work, const QString &name, const char *suffix) const
    {
        // The picture path is absolute and brings its own slash: work "/w" and picture
        // "/h/Pictures/a.jpg" give "/w/h/Pictures/a.jpg_THINT".
        return work + picture(name) + suffix;
    }

    // A fake image tool that notes each call (arguments joined by "|") and
    // makes the output file.
    QString recordingTool()
    {
        const QString log = mHome.path() + "/tool.log";
        const QString tool = mHome.path() + "/tool.sh";
        // The script puts "|" before each argument, so a logged line starts with "|" too. It
        // remembers the previous argument to find the value after --out, then creates that file
        // empty, so a following step finds its input in place.
        EXPECT_TRUE(kwtest::writeScript(
            tool, "out=''; prev=''\nline=''\nfor a; do line=\"$line|$a\"; if [ \"$prev\" = --out ]; then out=$a; fi; "
                  "prev=$a; done\nprintf '%s\\n' \"$line\" >> '" + log.toUtf8() + "'\n: > \"$out\"\n"));
        // This replaces the table set up by SetUp, so it has to run before the generator starts
        // its tool.
        EXPECT_TRUE(kwtest::useTableWith(mHome.path(), {{"ImageToolPath", tool}}));
        return log;
    }

    kwtest::TempHome mHome;
    QString mPictures;
    QString mWorkParent;
};

// Paths are gathered in memory and written to a numbered list file once 450 supported ones are
// there. Unsupported paths are dropped without counting.
TEST_F(ThumbnailTest, SourceListsHoldAtMost450SupportedPaths)
{
    ThumbnailGenerator generator;
    generator.setDestinationFolder(mWorkParent);
    const struct
    {
        // Only the last suffix counts, in either case, and it needs a name before it: "/p/.jpg" is
        // a hidden file without a suffix, and "a.jpg.mov" is a movie.
        const char *path;
        bool supported;
    } kinds[] = {{"/p/a.jpg", true},  {"/p/a.PSD", true},  {"/p/a.Jpeg", true}, {"/p/a.tga", true},
                 {"/p/a.jfif", true}, {"/p/a.rle", true},  {"/p/a.txt", false}, {"/p/jpg", false},
                 {"/p/a.jpg.mov", false}, {"/p/.jpg", false}, {"/p/a.heic", false}};
    for (const auto &k : kinds)
        EXPECT_EQ(generator.isSupportedFileType(k.path), k.supported) << k.path;

    const QString list0 = mWorkParent + "/source_0.svthmtxt";
    // After 449 pictures and 449 documents the count stands at 449, one short of a full list, so
    // nothing may be on disk yet.
    for (int i = 0; i < 449; ++i) {
        generator.saveSourceFilesList(QString("/p/%1.jpg").arg(i));
        generator.saveSourceFilesList(QString("/p/%1.doc").arg(i));
    }
    EXPECT_FALSE(QFileInfo::exists(list0));
    // The 450th picture fills the list and triggers the write.
    generator.saveSourceFilesList("/p/449.png");
    const QVariantList first = KVPlist::read(list0).toList();
    ASSERT_EQ(first.size(), 450);
    EXPECT_EQ(first.first().toString(), "/p/0.jpg");
    EXPECT_EQ(first.last().toString(), "/p/449.png");
    // The 451st starts a second list, which stays in memory because it is not full.
    generator.saveSourceFilesList("/p/450.gif");
    EXPECT_FALSE(QFileInfo::exists(mWorkParent + "/source_1.svthmtxt"));
}

// Compares the exact tool calls, in order, for a large, a square and a small picture. The fake
// tool only logs, so the decisions are tested without depending on real image work.
TEST_F(ThumbnailTest, CropsScalesAndConvertsAsTheImageSizeAsks)
{
    const QString log = recordingTool();
    ASSERT_TRUE(kwtest::writeTestImage(picture("big.jpg"), 4000, 3000));
    ASSERT_TRUE(kwtest::writeTestImage(picture("square.png"), 1000, 1000, ".png"));
    ASSERT_TRUE(kwtest::writeTestImage(picture("small.jpg"), 100, 80));

    const QString work = mWorkParent + "/Thumbs_table";
    ASSERT_TRUE(QDir().mkpath(work));
    ThumbnailGenerator generator;
    generator.setDestinationFolder(work);
    // The first size belongs to _THINT, the second to _THSML and the third to _THTIN.
    generator.setInternediateSize1(QSizeF(1280, 960));
    generator.setIntermediateSize2(QSizeF(135, 135));
    generator.setIntermediateSize3(QSizeF(40, 40));
    for (const char *name : {"big.jpg", "square.png", "small.jpg"})
        generator.saveSourceFilesList(picture(name));
    // The synchronous call returns when the tool has run for the last time, so the log can be read
    // without waiting.
    generator.generateThumbnailsSync();

    // An empty box leaves out -Z, which means converting to JPEG at the original size.
    auto scale = [](const QString &q, const QString &box, const QString &in, const QString &out) {
        QString line = "|-s|format|jpeg|-s|formatOptions|" + q;
        if (!box.isEmpty())
            line += "|-Z|" + box;
        return line + "|" + in + "|--out|" + out;
    };
    // The tool takes height and width, and a square crop passes the same side twice.
    auto crop = [](const QString &m, const QString &in, const QString &out) {
        return "|-c|" + m + "|" + m + "|" + in + "|--out|" + out;
    };
    const QString big = picture("big.jpg"), square = picture("square.png"), small = picture("small.jpg");
    // The suffix follows the whole file name, so a PNG source gives "square.png_THINT" even though
    // the content is JPEG.
    const QString bigInt = mirrored(work, "big.jpg", "_THINT"), bigSml = mirrored(work, "big.jpg", "_THSML"),
                  bigTin = mirrored(work, "big.jpg", "_THTIN");
    const QString sqInt = mirrored(work, "square.png", "_THINT"), sqSml = mirrored(work, "square.png", "_THSML"),
                  sqTin = mirrored(work, "square.png", "_THTIN");
    const QString smInt = mirrored(work, "small.jpg", "_THINT"), smSml = mirrored(work, "small.jpg", "_THSML"),
                  smTin = mirrored(work, "small.jpg", "_THTIN");
    // The first rendition only fits the picture into its box. The other two are squares: the
    // shorter side is cropped out into the rendition file, which is then scaled in place. No step
    // enlarges: 100 x 80 is already within 135 x 135 and is just converted, while 40 x 40 is
    // smaller and needs the crop to 80.
    const QStringList expected = {
        // 4000 x 3000: fitted into the box, the square of 3000 cropped then scaled.
        scale("62", "1280.000000x960.000000", big, bigInt),
        crop("3000.000000", big, bigSml),
        scale("62", "135.000000x135.000000", bigSml, bigSml),
        crop("3000.000000", big, bigTin),
        scale("80", "40.000000x40.000000", bigTin, bigTin),
        // 1000 x 1000: already square, never cropped.
        scale("62", "1280.000000x960.000000", square, sqInt),
        scale("62", "135.000000x135.000000", square, sqSml),
        scale("80", "40.000000x40.000000", square, sqTin),
        // 100 x 80: converted whole for the first two, cropped to 80 for the tiny one.
        scale("62", QString(), small, smInt),
        scale("62", QString(), small, smSml),
        crop("80.000000", small, smTin),
        scale("80", "40.000000x40.000000", smTin, smTin),
    };
    // Skipping empty parts drops the piece after the last newline.
    const QStringList calls = QString::fromUtf8(kwtest::readFile(log)).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(calls.join('\n').toStdString(), expected.join('\n').toStdString());
    EXPECT_TRUE(generator.unreadableImages().isEmpty());
    // The partly filled list was written for the run and must be gone once it has been worked
    // through.
    EXPECT_FALSE(QFileInfo::exists(work + "/source_0.svthmtxt"));
}

// Runs the configured image tool instead of the fake one and measures the files it leaves.
TEST_F(ThumbnailTest, ALargePhotoGivesItsThreeRenditions)
{
    ASSERT_TRUE(kwtest::writeTestImage(picture("a.jpg"), 4000, 3000));
    const QString work = mWorkParent + "/Thumbs_real";
    ASSERT_TRUE(QDir().mkpath(work));
    ThumbnailGenerator generator;
    GeneratorEnd end;
    generator.setDelegate(&end);
    generator.setDestinationFolder(work);
    generator.setInternediateSize1(QSizeF(1280, 960));
    generator.setIntermediateSize2(QSizeF(135, 135));
    generator.setIntermediateSize3(QSizeF(40, 40));
    // The doubled leading slash is deliberate: the renditions must still land at the path that
    // mirrored() builds from the single slash.
    generator.saveSourceFilesList("/" + picture("a.jpg"));
    generator.generateThumbnails();
    // Waiting for either outcome lets a failed run end the wait at once instead of using up the 60
    // seconds.
    ASSERT_TRUE(kwtest::waitUntil([&] { return end.finished + end.failed > 0; }, 60000));
    EXPECT_EQ(end.finished, 1);

    const struct
    {
        const char *suffix;
        kwtest::ImageSize size;
    } renditions[] = {{"_THINT", {1280, 960}}, {"_THSML", {135, 135}}, {"_THTIN", {40, 40}}};
    for (const auto &r : renditions) {
        const kwtest::ImageSize size = kwtest::imageSizeOf(mirrored(work, "a.jpg", r.suffix));
        EXPECT_EQ(size.width, r.size.width) << r.suffix;
        EXPECT_EQ(size.height, r.size.height) << r.suffix;
    }
}

// The end of a run goes to the main thread; a generator gone before the
// main loop took it (its batch torn down with the window) tells nobody,
// instead of reporting a generator that no longer exists.
TEST_F(ThumbnailTest, AGeneratorDestroyedBeforeItsEndIsDeliveredReportsNothing)
{
    ASSERT_TRUE(kwtest::writeTestImage(picture("a.jpg"), 200, 100));
    const QString work = mWorkParent + "/Thumbs_gone";
    ASSERT_TRUE(QDir().mkpath(work));
    // Declared outside the block so that it outlives the generator and can still be checked
    // afterwards.
    GeneratorEnd end;
    {
        ThumbnailGenerator generator;
        generator.setDelegate(&end);
        generator.setDestinationFolder(work);
        generator.saveSourceFilesList(picture("a.jpg"));
        generator.generateThumbnails();
        generator.wait(); // the run is over: its end waits in the main loop
    }
    // Gives a queued end its chance to arrive; without this the zero below would hold even if the
    // generator did still report.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(end.finished + end.failed, 0);

    // A generator that lives on still reports its end.
    const QString keptWork = mWorkParent + "/Thumbs_kept";
    ASSERT_TRUE(QDir().mkpath(keptWork));
    GeneratorEnd keptEnd;
    ThumbnailGenerator kept;
    kept.setDelegate(&keptEnd);
    kept.setDestinationFolder(keptWork);
    kept.saveSourceFilesList(picture("a.jpg"));
    kept.generateThumbnails();
    ASSERT_TRUE(kwtest::waitUntil([&] { return keptEnd.finished + keptEnd.failed > 0; }, 60000));
    // Shows that the silence above comes from the destruction, not from ends being lost in
    // general.
    EXPECT_EQ(keptEnd.finished + keptEnd.failed, 1);
}

// Adds an attached drive to the base fixture. The base SetUp runs first, since it prepares the
// home and table, and TearDown undoes the steps in reverse.
class ThumbnailBatchTest : public ThumbnailTest
{
protected:
    void SetUp() override
    {
        ThumbnailTest::SetUp();
        ASSERT_TRUE(kwtest::attachTestDrive(mHome.path()));
        mDestination = kwtest::driveAccountFolder() + "/Mac1";
    }
    void TearDown() override
    {
        kwtest::detachTestDrive();
        ThumbnailTest::TearDown();
    }

    // The key names differ from those of the metadata upload: here the password and key come under
    // "EncodedPassword" and "EncodedKey".
    QVariantMap details() const
    {
        return {{"username", "Ann"},           {"EncodedPassword", "secret"},
                {"server", "srv"},             {"port", "--port=443"},
                {"isODXUser", true},           {"isDefaultKey", true},
                {"EncodedKey", ""},            {"ExePath", kwtest::binDir() + "/kw-storage-utility"},
                {"destination", mDestination}, {"SyncFolderPath", "/"}};
    }
    // Where the upload puts a rendition of a picture.
    QString onDrive(const QString &name, const char *suffix) const { return mDestination + picture(name) + suffix; }

    QString mDestination;
};

// Mixes two good pictures with a missing file and one whose content is no image. Neither may stop
// the batch or count as an upload failure.
TEST_F(ThumbnailBatchTest, ABatchWithUnreadableImagesFinishesAndReportsThem)
{
    ASSERT_TRUE(kwtest::writeTestImage(picture("good.jpg"), 800, 600));
    ASSERT_TRUE(kwtest::writeTestImage(picture("also good.png"), 300, 500, ".png"));
    ASSERT_TRUE(kwtest::writeFile(picture("broken.jpg"), "not a picture at all"));

    ThumbnailController controller(mWorkParent + "/Thumbs_batch", details());
    BatchEnd end;
    controller.setDelegate(&end);
    controller.startThumbnailGenerationAndUploadForFiles(
        {picture("good.jpg"), picture("missing.jpg"), picture("broken.jpg"), picture("also good.png")}, "/");
    ASSERT_TRUE(kwtest::waitUntil([&] { return end.finished > 0; }, 60000));
    EXPECT_EQ(end.finished, 1);

    QStringList unreadable = controller.unreadableImages();
    // Sorted so that the check does not depend on the order in which the failures were noted.
    unreadable.sort();
    EXPECT_EQ(unreadable.join(", ").toStdString(), (picture("broken.jpg") + ", " + picture("missing.jpg")).toStdString());
    EXPECT_TRUE(controller.isUploaded());
    for (const char *suffix : {"_THINT", "_THSML", "_THTIN"}) {
        EXPECT_TRUE(QFileInfo(onDrive("good.jpg", suffix)).isFile()) << suffix;
        EXPECT_TRUE(QFileInfo(onDrive("also good.png", suffix)).isFile()) << suffix;
        EXPECT_FALSE(QFileInfo::exists(onDrive("broken.jpg", suffix))) << suffix;
    }
    // 800 x 600 is cropped to 600 x 600 and scaled to 135, while 300 x 500 already fits into 1280
    // x 960 and keeps its size.
    EXPECT_EQ(kwtest::imageSizeOf(onDrive("good.jpg", "_THSML")), (kwtest::ImageSize{135, 135}));
    EXPECT_EQ(kwtest::imageSizeOf(onDrive("also good.png", "_THINT")), (kwtest::ImageSize{300, 500}));
    // Only renditions went up, and the work folder is gone.
    EXPECT_FALSE(QFileInfo::exists(mDestination + "/source.txt"));
    EXPECT_FALSE(QFileInfo::exists(mDestination + "/error.rtf"));
    EXPECT_FALSE(QFileInfo::exists(controller.destinationFolder()));
}

TEST_F(ThumbnailBatchTest, AFailedUploadStillEndsTheBatchAndKeepsTheRenditions)
{
    ASSERT_TRUE(kwtest::writeTestImage(picture("good.jpg"), 200, 100));
    const QString faults = mHome.path() + "/faults";
    // The utility ends at once with status 1 and writes no word.
    ASSERT_TRUE(kwtest::writeFile(faults, "silent 1\n"));
    // Has to be set before the batch starts, because a child process takes its environment at
    // launch.
    qputenv("KVODX_FAULTS", faults.toUtf8());

    ThumbnailController controller(mWorkParent + "/Thumbs_fail", details());
    BatchEnd end;
    controller.setDelegate(&end);
    controller.startThumbnailGenerationAndUploadForFiles({picture("good.jpg")}, "/");
    ASSERT_TRUE(kwtest::waitUntil([&] { return end.finished > 0; }, 60000));
    EXPECT_FALSE(controller.isUploaded());
    EXPECT_TRUE(controller.unreadableImages().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(onDrive("good.jpg", "_THINT")));
    // Unlike after a successful batch, the work folder stays, with the renditions and the progress
    // file in it.
    EXPECT_TRUE(QFileInfo(mirrored(controller.destinationFolder(), "good.jpg", "_THINT")).isFile());
    EXPECT_TRUE(QFileInfo::exists(controller.destinationFolder() + "/thumbnail_progress"));
}

// The constructor claims its folder by creating it, so the order of construction decides the
// names: the first gets the plain name, the next "-2", then "-3". A trailing slash is dropped
// before the comparison, or the third would not collide.
TEST_F(ThumbnailBatchTest, BatchesOfOneSecondGetWorkFoldersOfTheirOwn)
{
    const QString name = mWorkParent + "/Thumbs_12-01-2024-10-00-00";
    ThumbnailController first(name, details());
    ThumbnailController second(name, details());
    ThumbnailController third(name + "/", details());
    EXPECT_EQ(first.destinationFolder(), name);
    EXPECT_EQ(second.destinationFolder(), name + "-2");
    EXPECT_EQ(third.destinationFolder(), name + "-3");
    for (const ThumbnailController *c : {&first, &second, &third})
        EXPECT_TRUE(QFileInfo(c->destinationFolder()).isDir());
}

// A folder is pruned when its name starts like a batch folder and it is older than the limit. The
// three folders vary one condition each: "Thumbs_recent" is too young and "Keep_old" has another
// name.
TEST_F(ThumbnailBatchTest, OldWorkFoldersArePrunedAtTheEndOfABatch)
{
    const QString old = mWorkParent + "/Thumbs_old";
    const QString recent = mWorkParent + "/Thumbs_recent";
    const QString other = mWorkParent + "/Keep_old";
    for (const QString &folder : {old, recent, other}) {
        ASSERT_TRUE(kwtest::writeFile(folder + "/x/a.jpg_THINT", "x"));
    }
    // One minute beyond the limit, so that the age is clearly past it when the batch ends.
    const QDateTime longAgo = QDateTime::currentDateTime().addSecs(-ThumbnailController::kPruneAgeSeconds - 60);
    for (const QString &folder : {old, other}) {
        // Both the access and the modification time are set. This comes after the files are
        // written, because creating an entry in a folder renews its modification time.
        const struct timespec times[2] = {{longAgo.toSecsSinceEpoch(), 0}, {longAgo.toSecsSinceEpoch(), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), times, 0), 0);
    }
    ThumbnailController controller(mWorkParent + "/Thumbs_now", details());
    BatchEnd end;
    controller.setDelegate(&end);
    // A batch without pictures still reports its end, and pruning happens by then.
    controller.startThumbnailGenerationAndUploadForFiles({}, "/");
    ASSERT_TRUE(kwtest::waitUntil([&] { return end.finished > 0; }, 60000));
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_TRUE(QFileInfo::exists(recent));
    EXPECT_TRUE(QFileInfo::exists(other));
}

} // namespace
