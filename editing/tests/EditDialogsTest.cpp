/*
 * Drives the editing dialogs without a user: each test fills a dialog's fields, calls its handlers
 * directly and reads back fields, row counts and results. Shoot() also renders the dialogs to PNG
 * files, which fails the test if a picture is empty or cannot be saved. Questions and help go
 * through replaceable hooks, so no nested dialog waits for an answer.
 */
#include "editing/dialogs/LookupDialogs.h"
#include "editing/dialogs/TrackDialogs.h"
#include "model/helpers/tests/ScopedTempFolder.h"
#include "platform/ui/CByteLimitEdit.h"
#include "platform/ui/tests/UiTestApp.h"
#include "shell/common/MessageBox.h"
#include "shell/stage/CHelpTopicRef.h"

#include <QGroupBox>
#include <QImage>
#include <QListWidget>
#include <QPixmap>
#include <QRadioButton>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

namespace {

// Collects each request as "map:topic;", so one string shows both what was asked for and how
// often.
class RecordingHelp final : public CHelpTopicRef {
public:
    std::string topics;
    bool ShowHelp(void*, const std::string& map, const std::string& topic) override
    {
        topics += map + ":" + topic + ";";
        return true;
    }
};

// The application base is built before a test body runs and outlives the dialogs created there, as
// Qt widgets require.
struct Dialogs : ::testing::Test, platform::ui::uitest::WithApplication {
    // Every dialog's picture goes to QVLD_SCREENSHOT_DIR when set, else to a temporary folder.
    void Shoot(QWidget& dialog, const std::string& name)
    {
        dialog.show();
        const QPixmap picture = dialog.grab();
        EXPECT_FALSE(picture.isNull()) << name;
        const char* folder = std::getenv("QVLD_SCREENSHOT_DIR");
        const std::filesystem::path dir = folder != nullptr ? std::filesystem::path(folder) : std::filesystem::path(temp.Path());
        EXPECT_TRUE(picture.save(QString::fromStdString((dir / (name + ".png")).string()))) << name;
        dialog.hide();
    }
    ScopedTempFolder temp;
};

} // namespace

TEST_F(Dialogs, DeleteConfirmationHelpFollowsTheProjectKind)
{
    auto help = std::make_unique<RecordingHelp>();
    // Ownership moves away on the next line, so this pointer is good just until the recorder is
    // replaced at the end of the test.
    RecordingHelp* seen = help.get();
    SetHelpTopicRef(std::move(help));
    CDlgDeleteTbConfirm dialog;
    dialog.OnHelp();
    EXPECT_EQ(seen->topics, "") << "kind never set";
    dialog.projectKind = 2;
    dialog.OnHelp();
    EXPECT_EQ(seen->topics, "ID_QVLD_HELP:ID_DSD_AUDIODEL;");
    Shoot(dialog, "CDlgDeleteTbConfirm");
    dialog.reject();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    SetHelpTopicRef(nullptr);
}

TEST_F(Dialogs, SingleTrackDialogDropsTheEffectRowsInADsdProject)
{
    CDlgSongPropSingle pcm;
    pcm.title = "t";
    pcm.SetEffectRows({"EQ", "Inflator"}, {0, 1});
    pcm.Prepare();
    Shoot(pcm, "CDlgSongPropSingle");
    EXPECT_EQ(pcm.EffectRowCount(), 2);
    const int pcmHeight = pcm.sizeHint().height();

    CDlgSongPropSingle dsd;
    // Set before Prepare(), which lays the dialog out. EffectRowCount() then tells two cases
    // apart: -1 for no list and 0 for a list without rows.
    dsd.layoutKind = 2;
    dsd.Prepare();
    Shoot(dsd, "CDlgSongPropSingle-DSD");
    EXPECT_EQ(dsd.EffectRowCount(), -1) << "no list";
    EXPECT_LT(dsd.sizeHint().height(), pcmHeight);

    CDlgSongPropSingle empty;
    empty.Prepare();
    EXPECT_EQ(empty.EffectRowCount(), 0) << "the headers only";
    EXPECT_EQ(empty.Edit(CDlgSongPropSingle::kTitleId).GetLimitText(), 255u);
    empty.Edit(CDlgSongPropSingle::kArtistId).setText("typed");
    // QLineEdit's setText() does not emit textEdited, so the signal is sent by hand to pass for
    // typing; it is what marks the artist as changed.
    emit empty.Edit(CDlgSongPropSingle::kArtistId).textEdited("typed");
    empty.accept();
    EXPECT_TRUE(empty.artistChanged);
    EXPECT_FALSE(empty.genreChanged);
    EXPECT_EQ(empty.artist, "typed");
}

TEST_F(Dialogs, MultipleTrackDialogAsksOnlyAfterChanges)
{
    int asked = 0;
    CDlgSongPropMultiple dialog;
    // The first question is cancelled and later ones choose Replace. The counter is captured by
    // reference and shared with the copy given to the second dialog, whose first question is
    // number 1 because the unchanged dialog asked none.
    dialog.runConfirm = [&](CDlgSongConfirmMultiple& confirm) {
        ++asked;
        return asked == 1 ? IDCANCEL : (confirm.Radio(CDlgSongConfirmMultiple::kReplaceId).setChecked(true), confirm.accept(), IDOK);
    };
    dialog.artist = "a";
    dialog.Prepare();
    Shoot(dialog, "CDlgSongPropMultiple");
    dialog.accept();
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(dialog.applyMode, 1);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    CDlgSongPropMultiple changed;
    changed.runConfirm = dialog.runConfirm;
    changed.Prepare();
    changed.Edit(CDlgSongPropMultiple::kArtistId).setText("b");
    emit changed.Edit(CDlgSongPropMultiple::kArtistId).textEdited("b");
    // QDialog::Accepted is 1, so a 0 still there after accept() shows that the dialog did not
    // finish.
    changed.setResult(0);
    changed.accept();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(changed.result(), 0) << "cancelled question: the dialog stays";
    EXPECT_EQ(changed.Edit(CDlgSongPropMultiple::kArtistId).text().toStdString(), "b");
    changed.accept();
    EXPECT_EQ(changed.applyMode, 0);
    EXPECT_EQ(changed.artist, "b");

    CDlgSongConfirmMultiple confirm;
    Shoot(confirm, "CDlgSongConfirmMultiple");
}

TEST_F(Dialogs, LookupDialogsShowTheirChoices)
{
    CDlgGetSongInfoConfirm confirm;
    confirm.SetChoiceEnabled(2, false);
    Shoot(confirm, "CDlgGetSongInfoConfirm");
    EXPECT_TRUE(confirm.Radio(0).isChecked());
    // An index outside the choices ignores the false and enables everything again, undoing the
    // disabling of choice 2 above.
    confirm.SetChoiceEnabled(7, false);
    EXPECT_TRUE(confirm.IsChoiceEnabled(2)) << "outside 0..2 enables all";

    CDlgSelectTrackTitle titles;
    CDlgSelectTrackTitle::Entry entry;
    entry.track = 0;
    entry.count = 2;
    entry.titles = {"One", "Uno"};
    // Each list needs count entries, in step with the titles. The list then shows 3 rows, one more
    // than the two candidates.
    entry.artists = entry.genres = entry.albums = {"", ""};
    titles.AddEntry(entry);
    Shoot(titles, "CDlgSelectTrackTitle");
    EXPECT_EQ(titles.CandidateList().count(), 3);

    CDlgGracenoteSelectLanguage language;
    language.SetLanguages({"English", "Deutsch"});
    // An unknown name leaves the first language selected, so the getter still returns one from the
    // list.
    language.SetSelectedLanguage("nowhere");
    Shoot(language, "CDlgGracenoteSelectLanguage");
    EXPECT_EQ(language.GetSelectedLanguage(), "English");

    CDlgGetMusicInfo info;
    info.Create(nullptr);
    Shoot(info, "CDlgGetMusicInfo");
    // Called directly instead of waiting for the timer; one tick is enough to disarm it.
    info.OnTimer();
    EXPECT_FALSE(info.IsArmed());
}
