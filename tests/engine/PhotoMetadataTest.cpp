/*
 * Checks how capture time, camera and place travel from a picture's EXIF data into the text
 * records kept by the storage. The first tests call the ImageProperties helpers directly, on
 * literal strings and then on JPEGs tagged by writeExif. The fixture tests run a whole
 * ImageMDUploadController upload against a test drive: SetUp attaches the drive, run() starts the
 * controller and waits for its delegate, and stored() reads the record file back. The last test
 * covers the suffix filter that picks video files.
 */
#include "KWTestImages.h"
#include "KWTempDir.h"

#include "KWSessionTestSupport.h"
#include "KWEngineTestSupport.h"
#include "engine/ImageMDUploadController.h"
#include "engine/ImageMDUploadControllerDelegateProtocol.h"
#include "engine/ImageProperties.h"
#include "engine/VideoCGICallController.h"
#include "foundation/KVSupportFileManager.h"
#include "platform/KVTiming.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <atomic>

namespace {

// Writes EXIF entries ("Exif.Image.Model" -> "Cam") into a picture file.
void writeExif(const QString &path, const std::vector<std::pair<const char *, const char *>> &entries)
{
    // Exiv2 parses the assigned text by the type of the tag, so "33/1 51/1 3540/100" is stored as
    // three rationals. Reading before writing keeps metadata the file already has. Exiv2 reports
    // errors by throwing, so a file it can't open fails the test.
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    Exiv2::ExifData &exif = image->exifData();
    for (const auto &e : entries)
        exif[e.first] = std::string(e.second);
    image->writeMetadata();
}

TEST(ImagePropertiesTest, DatesAndDegreesInTheirTextForms)
{
    // A date without a time of day gives an empty string; midnight is not filled in.
    const struct
    {
        const char *in, *out;
    } dates[] = {{"2012:05:13 10:20:30", "2012/05/13 10:20:30"}, {"2012:05:13", ""}, {"", ""}};
    for (const auto &d : dates)
        EXPECT_EQ(ImageProperties::convertToAuthDateFormat(d.in).toStdString(), d.out) << d.in;

    // The value is degrees + minutes/60 + seconds/3600: 37, 46 and 29.97 give 37 + 0.766667 +
    // 0.008325, about 37.774992. Two or four rationals, a zero denominator or a word give an empty
    // string, and a negative zero is written as plain "0". The row with 4294967295 in both halves
    // must divide to 1, which a signed 32-bit parse could not read.
    const struct
    {
        const char *rationals;
        bool negative;
        const char *out;
    } degrees[] = {
        {"48/1 30/1 0/1", false, "48.5"},
        {"2/1 15/1 0/1", true, "-2.25"},
        {"0/1 0/1 36/1", false, "0.01"},
        {"0/1 0/1 0/1", true, "0"},
        {"37/1 46/1 2997/100", false, "37.774991666666665"},
        {"151/1 12/1 36/1", false, "151.21"},
        {"4294967295/4294967295 0/1 0/1", false, "1"},
        {"122/1 25/1 975/100", true, "-122.419375"},
        {"51/1 28/1 0/1 0/1", false, ""},
        {"51/1 28/1", false, ""},
        {"51/0 28/1 0/1", false, ""},
        {"north 28/1 0/1", false, ""},
        {"", false, ""},
    };
    for (const auto &d : degrees)
        EXPECT_EQ(ImageProperties::decimalDegrees(d.rationals, d.negative).toStdString(), d.out) << d.rationals;
    // The slash form must survive the way into a QDateTime and back unchanged.
    const QDateTime date = ImageProperties::ConvertToDate("2012/05/13 10:20:30");
    EXPECT_EQ(date, QDateTime(QDate(2012, 5, 13), QTime(10, 20, 30)));
    EXPECT_EQ(ImageProperties::ConvertToString(date), "2012/05/13 10:20:30");
}

TEST(ImagePropertiesTest, ReadsTimeCameraAndPlaceWrittenIntoAJpeg)
{
    kwtest::TempDir dir;
    const QString full = dir.filePath("full.jpg"), timeOnly = dir.filePath("time.jpg"),
                  gpsNoPlace = dir.filePath("altitude.jpg"), bare = dir.filePath("bare.jpg");
    for (const QString &p : {full, timeOnly, gpsNoPlace, bare})
        ASSERT_TRUE(kwtest::writeTestImage(p, 64, 48));
    // Digitized and original time differ on purpose, so a getter that reads the wrong tag shows
    // up.
    writeExif(full, {{"Exif.Photo.DateTimeDigitized", "2012:05:13 10:20:30"},
                     {"Exif.Photo.DateTimeOriginal", "2012:05:12 09:00:00"},
                     {"Exif.Image.Model", "Cam X1"},
                     {"Exif.GPSInfo.GPSLatitudeRef", "S"},
                     {"Exif.GPSInfo.GPSLatitude", "33/1 51/1 3540/100"},
                     {"Exif.GPSInfo.GPSLongitudeRef", "E"},
                     {"Exif.GPSInfo.GPSLongitude", "151/1 12/1 3600/100"}});
    writeExif(timeOnly, {{"Exif.Photo.DateTimeDigitized", "2012:05:13 10:20:30"}});
    // This file has a GPS block but no coordinates, which must be told apart from having no GPS
    // data at all.
    writeExif(gpsNoPlace, {{"Exif.GPSInfo.GPSAltitude", "120/1"}});

    // The gps flag says whether getGPSLocation writes its outputs. For altitude.jpg it does, with
    // empty strings; for bare, time-only and missing files it leaves them alone.
    const struct
    {
        QString path;
        const char *time, *original, *model;
        bool gps;
        // South makes the latitude negative: 33 + 51/60 + 35.4/3600 gives -33.8598333.
        const char *latitude, *longitude;
    } cases[] = {
        {full, "2012/05/13 10:20:30", "2012/05/12 09:00:00", "Cam X1", true, "-33.859833333333334", "151.21"},
        {timeOnly, "2012/05/13 10:20:30", "", "", false, "", ""},
        {gpsNoPlace, "", "", "", true, "", ""},
        {bare, "", "", "", false, "", ""},
        {dir.filePath("missing.jpg"), "", "", "", false, "", ""},
    };
    for (const auto &c : cases) {
        const std::string name = QFileInfo(c.path).fileName().toStdString();
        EXPECT_EQ(ImageProperties::getImageDigitizedTime(c.path).toStdString(), c.time) << name;
        EXPECT_EQ(ImageProperties::getImageCapturedTime(c.path).toStdString(), c.original) << name;
        EXPECT_EQ(ImageProperties::getImageCapturedDeviceInfo(c.path).toStdString(), c.model) << name;
        // The marker text shows whether the call touched the variables, which an empty start value
        // could not.
        QString latitude = "unchanged", longitude = "unchanged";
        ImageProperties::getGPSLocation(c.path, &latitude, &longitude);
        EXPECT_EQ(latitude.toStdString(), c.gps ? c.latitude : "unchanged") << name;
        EXPECT_EQ(longitude.toStdString(), c.gps ? c.longitude : "unchanged") << name;
    }
    EXPECT_EQ(ImageProperties::getImageDimention(full), QSize(64, 48));
    EXPECT_EQ(ImageProperties::getTiffPropertiesFor(full).value("Model").toString(), "Cam X1");
    EXPECT_EQ(ImageProperties::getGPSPropertiesFor(full).value("GPSLatitudeRef").toString(), "S");
    EXPECT_TRUE(ImageProperties::getGPSPropertiesFor(bare).isEmpty());
}

// Counts the ends of a run and answers the controller's rename question from a prepared list. The
// counter is atomic so that one thread may raise it while the test polls it from another.
struct MetadataEnd : ImageMDUploadControllerDelegateProtocol
{
    void didMetaDataUpdateFinished(ImageMDUploadController *) override { ++finished; }
    void checkforRenameInfo(ImageMDUploadController *controller) override
    {
        // Replays each old to new path pair; the controller applies them to its own image list.
        for (auto it = renames.begin(); it != renames.end(); ++it)
            controller->resolveForRenameFrom(it.key(), it.value());
    }
    std::atomic<int> finished{0};
    QMap<QString, QString> renames;
};

// Gives each test a home folder, configuration table and attached drive of its own. GoogleTest
// calls TearDown even when an ASSERT in SetUp stops it early, so global state is reset either way.
class PhotoMetadataUploadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Zero pauses keep rebuilds and upload retries from slowing the tests down.
        KVTiming::set("ImageMDRebuildPause", 0);
        KVTiming::set("ImageMDUploadRetryPause", 0);
        ASSERT_TRUE(kwtest::useTableWith(mHome.path(), {}));
        KVSupportFileManager::kvFileManager()->setKavrinUserName("ann");
        ASSERT_TRUE(kwtest::attachTestDrive(mHome.path()));
        mDestination = kwtest::driveAccountFolder() + "/Mac1";
        mPictures = mHome.path() + "/Pictures";
    }
    void TearDown() override
    {
        kwtest::detachTestDrive();
        KVTiming::clear();
        SVConfigurationTable::setTablePath(QString());
        // The variable belongs to the process, so clearing it here keeps a fault from reaching
        // later tests, even if the test that set it stopped at an ASSERT.
        qunsetenv("KVODX_FAULTS");
    }

    // Only the sync folder varies between tests; it decides how much of a photo's path is cut from
    // its record.
    QVariantMap details(const QString &syncFolder) const
    {
        return {{"username", "Ann"},      {"password", "secret"},   {"server", "srv"},
                {"port", "--port=443"},   {"isODXUser", true},      {"isDefaultKey", true},
                {"privateKeyPath", ""},   {"ExePath", kwtest::binDir() + "/kw-storage-utility"},
                {"destination", mDestination}, {"SyncFolderPath", syncFolder}};
    }
    QString photo(const QString &name) const { return mPictures + "/" + name; }
    // The records the storage keeps for the destination, path -> attributes.
    QMap<QString, QString> stored() const
    {
        // Each line is split at its first tab, and later tabs stay in the attributes. The empty
        // piece after the last newline is skipped, or it would become a record with an empty path.
        QMap<QString, QString> records;
        for (const QByteArray &line : kwtest::readFile(mDestination + "/.kvodx-photo-metadata").split('\n')) {
            const QString text = QString::fromUtf8(line);
            if (!text.isEmpty())
                records.insert(text.section('\t', 0, 0), text.section('\t', 1));
        }
        return records;
    }
    // The delegate and photos are set before the start. The result is false if no end arrives
    // within 60 seconds, and the delegate must outlive the run.
    bool run(ImageMDUploadController &controller, MetadataEnd &end, const QStringList &photos)
    {
        controller.setDelegate(&end);
        controller.addImages(photos);
        controller.startToUpdateImageInfo();
        return kwtest::waitUntil([&] { return end.finished > 0; }, 60000);
    }

    kwtest::TempHome mHome;
    QString mDestination, mPictures;
};

TEST_F(PhotoMetadataUploadTest, RecordsOfTheFoundPhotosReachTheStorage)
{
    ASSERT_TRUE(kwtest::writeTestImage(photo("a.jpg"), 32, 24));
    ASSERT_TRUE(kwtest::writeTestImage(photo("b b.jpg"), 32, 24));
    // A readable photo without metadata gets no record, yet is not reported as missing either.
    ASSERT_TRUE(kwtest::writeTestImage(photo("none.jpg"), 32, 24));
    writeExif(photo("a.jpg"), {{"Exif.Photo.DateTimeDigitized", "2012:05:13 10:20:30"}});
    writeExif(photo("b b.jpg"), {{"Exif.Photo.DateTimeDigitized", "2020:01:02 03:04:05"},
                                 {"Exif.Image.Model", "Cam\nX1"},
                                 {"Exif.GPSInfo.GPSLatitudeRef", "N"},
                                 {"Exif.GPSInfo.GPSLatitude", "48/1 30/1 0/1"},
                                 {"Exif.GPSInfo.GPSLongitudeRef", "W"},
                                 {"Exif.GPSInfo.GPSLongitude", "2/1 15/1 0/1"}});

    ImageMDUploadController controller(details("/"));
    MetadataEnd end;
    ASSERT_TRUE(run(controller, end, {photo("a.jpg"), photo("b b.jpg"), photo("none.jpg"), photo("gone.jpg")}));
    EXPECT_EQ(end.finished, 1);
    EXPECT_TRUE(controller.isUploaded());
    // A photo that does not exist is listed here without making the upload fail.
    EXPECT_EQ(controller.missingImages(), QStringList{photo("gone.jpg")});
    EXPECT_FALSE(controller.isRunInProgress());
    EXPECT_FALSE(QFileInfo::exists(controller.workFolder()));

    const QMap<QString, QString> records = stored();
    // With "/" as sync folder only the leading slash goes: "/h/Pictures" becomes "h/Pictures/".
    // QMap sorts its keys, so the joined order is fixed.
    const QString below = mPictures.mid(1) + "/";
    EXPECT_EQ(records.keys().join(", ").toStdString(), (below + "a.jpg, " + below + "b b.jpg").toStdString());
    // A record reads time|latitude,longitude|model, and its separators stay when a part is empty.
    EXPECT_EQ(records.value(below + "a.jpg").toStdString(), "2012/05/13 10:20:30|,|");
    EXPECT_EQ(records.value(below + "b b.jpg").toStdString(), "2020/01/02 03:04:05|48.5,-2.25|Cam X1");
}

TEST_F(PhotoMetadataUploadTest, MovedPhotosAreFoundThroughRenamesAndPathsCutAtTheSyncFolder)
{
    ASSERT_TRUE(kwtest::writeTestImage(photo("Trip/a.jpg"), 32, 24));
    writeExif(photo("Trip/a.jpg"), {{"Exif.Image.Model", "Cam"}});
    // The folder moves before the run starts, while run() is still given the old path, so only the
    // rename list can lead to the file.
    ASSERT_TRUE(QDir().rename(photo("Trip"), photo("Trip 2024")));

    ImageMDUploadController controller(details(mHome.path()));
    MetadataEnd end;
    end.renames.insert(photo("Trip"), photo("Trip 2024"));
    ASSERT_TRUE(run(controller, end, {photo("Trip/a.jpg")}));
    EXPECT_TRUE(controller.missingImages().isEmpty());
    // Here the sync folder is the home folder, so the key starts at "Pictures" and carries the new
    // folder name.
    EXPECT_EQ(stored().value("Pictures/Trip 2024/a.jpg").toStdString(), "|,|Cam");
}

TEST_F(PhotoMetadataUploadTest, AFailedUploadStillEndsTheRun)
{
    ASSERT_TRUE(kwtest::writeTestImage(photo("a.jpg"), 32, 24));
    writeExif(photo("a.jpg"), {{"Exif.Image.Model", "Cam"}});
    const QString faults = mHome.path() + "/faults";
    ASSERT_TRUE(kwtest::writeFile(faults, "silent 1\n"));
    // Set before the run so that the storage utility, started as a child process, inherits it.
    qputenv("KVODX_FAULTS", faults.toUtf8());

    ImageMDUploadController controller(details("/"));
    MetadataEnd end;
    ASSERT_TRUE(run(controller, end, {photo("a.jpg")}));
    EXPECT_FALSE(controller.isUploaded());
    // The work folder goes even when the upload failed.
    EXPECT_FALSE(QFileInfo::exists(controller.workFolder()));
    EXPECT_TRUE(stored().isEmpty());
}

// The suffix is what follows the last dot of the file name, compared whole and without regard to
// case. So "a.mov.jpg", "a.movie" and a dot in a folder name do not count.
TEST(VideoCGICallControllerTest, KeepsVideoFilesBySuffix)
{
    VideoCGICallController videos;
    const struct
    {
        const char *path;
        bool video;
    } cases[] = {{"/m/a.MOV", true},       {"/m/a.qmov", true},  {"/m/a.mp4", true}, {"/m/a.3GPP", true},
                 {"/m/a.m4v", true},       {"/m/mov", false},    {"/m/a.", false},   {"/m/a.mov.jpg", false},
                 {"/m/a.movie", false},    {"/m.mov/a", false}};
    QStringList expected;
    for (const auto &c : cases) {
        EXPECT_EQ(videos.isSupportedVideoFile(c.path), c.video) << c.path;
        // Each path is added, video or not, so the final list shows that addFiles filters by
        // itself and keeps the order.
        videos.addFiles(c.path);
        if (c.video)
            expected << c.path;
    }
    EXPECT_EQ(videos.fileList(), expected);
}

} // namespace
