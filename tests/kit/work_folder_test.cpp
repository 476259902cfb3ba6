// The working folders: the private base, the document's own folder and the clean-up of leftovers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QLockFile>
#include <filesystem>
#include <fstream>

#include "BrindleKit/WorkFolder.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Reads the entry itself and does not follow a link, so a link cannot pass with the permissions of
// its target. The mask leaves the owner, group and other bits.
fs::perms access(const std::string& path) {
    return fs::symlink_status(path).permissions() & fs::perms::all;
}

// The system's temporary folder is a test folder for the duration of a test.
class WorkFolder : public ::testing::Test {
  protected:
    // The old value is saved before it is replaced. qgetenv gives a null array for an unset
    // variable and an empty one for a variable set to nothing, and TearDown uses this to restore
    // either state.
    void SetUp() override {
        saved_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", QByteArray::fromStdString(tmp_.path().string()));
    }
    void TearDown() override {
        if (saved_.isNull()) {
            qunsetenv("TMPDIR");
        } else {
            qputenv("TMPDIR", saved_);
        }
    }
    // The effective user id is part of the name, so users who share a temporary folder get
    // different bases.
    std::string baseName() const { return tmp_ / ("Corvane-" + std::to_string(::geteuid())); }

    TempFolder tmp_;
    QByteArray saved_;
};

TEST_F(WorkFolder, BaseIsPrivateAndNewFoldersLiveInIt) {
    const auto base = brindlekit::workFolderBase();
    ASSERT_TRUE(base);
    EXPECT_EQ(*base, q(baseName()));
    EXPECT_EQ(access(baseName()), fs::perms::owner_all);
    // A base whose access was widened is narrowed again.
    fs::permissions(baseName(), fs::perms::all);
    // A second call must find the same base again and repair its access, not move on to a fresh
    // name.
    EXPECT_EQ(brindlekit::workFolderBase(), base);
    EXPECT_EQ(access(baseName()), fs::perms::owner_all);

    const auto folder = brindlekit::newWorkFolder();
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->startsWith(*base + QStringLiteral("/corvane-")));
    // Nine is the length of "/corvane-". The 36 characters left are a UUID with its hyphens and no
    // braces.
    const QString uuid = folder->mid(base->size() + 9);
    EXPECT_EQ(uuid.size(), 36);
    EXPECT_EQ(uuid, uuid.toUpper());
    EXPECT_FALSE(fs::exists(folder->toStdString())) << "made by the first sync, not here";
}

TEST_F(WorkFolder, ATakenBaseNameGivesAFreshBase) {
    const std::string elsewhere = tmp_ / "elsewhere";
    fs::create_directory(elsewhere);
    // The expected base name is now taken by a link to a folder. Using it would put the working
    // files wherever the link points, so a base with a suffix is expected instead.
    fs::create_directory_symlink(elsewhere, baseName());
    const auto base = brindlekit::workFolderBase();
    ASSERT_TRUE(base);
    EXPECT_NE(*base, q(baseName()));
    EXPECT_TRUE(base->startsWith(q(baseName()) + QStringLiteral("-")));
    // The link status is asked for here; following links would also accept a base that is a link
    // to a folder.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(base->toStdString())));
    EXPECT_EQ(access(base->toStdString()), fs::perms::owner_all);
}

TEST_F(WorkFolder, PrivateFolderRefusesWhatOthersCouldSwap) {
    // The parent "base" does not exist yet either, so this also shows that missing parents are
    // made.
    const std::string made = tmp_ / "base/corvane-A";
    EXPECT_TRUE(brindlekit::makePrivateFolder(q(made)));
    EXPECT_EQ(access(made), fs::perms::owner_all);
    EXPECT_TRUE(brindlekit::makePrivateFolder(q(made))) << "an existing one of ours is fine";

    const std::string target = tmp_ / "target";
    fs::create_directory(target);
    fs::create_directory_symlink(target, tmp_ / "base/corvane-link");
    // The target is a folder of the same user, so the refusal is due to the link alone.
    EXPECT_FALSE(brindlekit::makePrivateFolder(q(tmp_ / "base/corvane-link")));

    // A folder of another user, and a folder inside another user's open folder (only the
    // superuser can make one).
    const std::string foreign = tmp_ / "foreign";
    fs::create_directory(foreign);
    fs::permissions(foreign, fs::perms::all);
    // Giving a folder to another user fails without superuser rights. The checks above have run by
    // then, and just the two below are skipped.
    if (::chown(foreign.c_str(), ::geteuid() + 4242, ::getegid()) != 0) GTEST_SKIP() << "needs the superuser";
    EXPECT_FALSE(brindlekit::makePrivateFolder(q(foreign)));
    // The new folder would be our own, but the owner of an open parent could rename it and put
    // another in its place.
    EXPECT_FALSE(brindlekit::makePrivateFolder(q(foreign + "/corvane-B")));
}

TEST_F(WorkFolder, LeftoversGoLiveFoldersAndOtherThingsStay) {
    const std::string base = tmp_ / "base";
    fs::create_directories(base + "/corvane-old/sub");
    std::ofstream(base + "/corvane-old/sub/synced.aaf") << "x";
    fs::create_directories(base + "/corvane-live");
    // A held lock file is what marks a folder as in use. A timeout of 0 tries once without
    // waiting, and the lock must stay in scope until the clean-up has run.
    QLockFile live(q(base + "/corvane-live/" + brindlekit::WORK_FOLDER_LOCK));
    ASSERT_TRUE(live.tryLock(0));
    // Two near misses of the "corvane-" prefix, one by case and one without the hyphen. Both must
    // stay, so the match has to be exact.
    fs::create_directories(base + "/Corvane-case");
    fs::create_directories(base + "/corvane");
    const std::string victim = tmp_ / "victim";
    fs::create_directory(victim);
    std::ofstream(victim + "/precious") << "keep";
    fs::create_directory_symlink(victim, base + "/corvane-link");
    fs::create_directories(base + "/corvane-foreign");
    // The result is kept rather than asserted. Without superuser rights the folder remains ours
    // and is an ordinary leftover, so its survival is checked only if the change of owner worked.
    const bool foreign = ::chown((base + "/corvane-foreign").c_str(), ::geteuid() + 4242, ::getegid()) == 0;

    brindlekit::removeLeftoverWorkFolders(q(base));

    EXPECT_FALSE(fs::exists(base + "/corvane-old"));
    EXPECT_TRUE(fs::exists(base + "/corvane-live"));
    EXPECT_TRUE(fs::exists(base + "/Corvane-case"));
    EXPECT_TRUE(fs::exists(base + "/corvane"));
    // A plain exists() would follow the link and answer for the target; the link status answers
    // for the link itself.
    EXPECT_FALSE(fs::exists(fs::symlink_status(base + "/corvane-link"))) << "the link itself goes";
    EXPECT_TRUE(fs::exists(victim + "/precious")) << "what it points to stays";
    if (foreign) {
        EXPECT_TRUE(fs::exists(base + "/corvane-foreign")) << "another user's";
    }
}

TEST_F(WorkFolder, AHeldFolderIsNoLeftoverUntilItsHolderLetsGo) {
    const std::string base = tmp_ / "base";
    const std::string held = base + "/corvane-diag-1";
    // The base does not exist yet, so holding has to make the folder and its parent as well as
    // take the lock.
    auto hold = brindlekit::holdWorkFolder(q(held));
    ASSERT_NE(hold, nullptr);
    std::ofstream(held + "/report.json") << "{}";
    EXPECT_EQ(fs::status(held).permissions() & fs::perms::others_all, fs::perms::none);
    // The second attempt comes from the same process and must fail too, so a hold does not just
    // guard against other programs.
    EXPECT_EQ(brindlekit::holdWorkFolder(q(held)), nullptr) << "one holder at a time";
    // Anything left here without the prefix would never be matched by the clean-up and would stay
    // for good.
    for (const auto& entry : fs::directory_iterator(base))
        EXPECT_EQ(entry.path().filename().string().rfind("corvane-", 0), 0u)
            << "nothing else is left beside it: " << entry.path();

    // The folder has the right name and owner, so it is the hold alone that keeps it through this
    // first clean-up.
    brindlekit::removeLeftoverWorkFolders(q(base));
    EXPECT_TRUE(fs::exists(held + "/report.json"));

    // Letting go does not have to delete the folder; it makes it a leftover, and the next clean-up
    // removes it with the report inside.
    hold.reset();
    brindlekit::removeLeftoverWorkFolders(q(base));
    EXPECT_FALSE(fs::exists(held));
}

}  // namespace
