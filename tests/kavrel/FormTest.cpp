// kavrel's window offscreen: how its controls couple, the folder and file
// lists, and a conversion run driven from the form.

#include "FileListBox.h"
#include "KavrelTest.h"
#include "Shell.h"
#include "TestUtil.h"
#include "Unit1.h"
#include "Unit2.h"

#include <gtest/gtest.h>

#include <QMouseEvent>

#include <filesystem>
#include <map>

using namespace kaveltest;
namespace fs = std::filesystem;

namespace {

// A test shell namespace: the desktop path and the volumes come from the fields, and there are no
// network volumes, so the form sees only the temporary folder.
class TTempNamespace : public TShellNamespace {
public:
    std::string Desktop;
    std::vector<TVolume> Vols;
    std::string DesktopPath() const override { return Desktop; }
    std::vector<TVolume> Volumes() const override { return Vols; }
    std::vector<TVolume> NetworkVolumes() const override { return {}; }
};

// The colour a widget draws its text with, used to tell which size radio is highlighted.
QColor TextColor(const QWidget* w)
{
    return w->palette().color(QPalette::WindowText);
}

class FormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        // Both lists are emptied, so each test sees only the boxes it causes and sets its own
        // answers.
        Boxes().Calls.clear();
        Boxes().Answers.clear();
        Ns = std::make_shared<TTempNamespace>();
        Ns->Desktop = Tmp.File("Bureau");
        fs::create_directories(Ns->Desktop);
        fs::create_directories(Tmp.File("vol/photos"));
        fs::create_directories(Tmp.File("vol/vide"));
        // A single volume named Disque at Tmp/vol/, with a trailing slash that the last check of
        // FolderChoiceFillsTheListAndTheStatusLine relies on.
        Ns->Vols = {{Tmp.File("vol") + "/", "Disque", false, false}};
        // The form is built only once the namespace is filled, since it receives Ns here.
        Form = std::make_unique<TForm1>(nullptr, Ns);
    }

    // An empty name gives the folder itself with no trailing slash, the form Liste->Directory() is
    // compared against.
    std::string Photos(const std::string& name = "") const
    {
        return name.empty() ? Tmp.File("vol/photos") : Tmp.File("vol/photos/" + name);
    }

    // Five photos: three JPEG, one named in capitals, one PNG.
    void MakePhotos()
    {
        ASSERT_TRUE(MakeJpeg(Photos("a.jpg"), 400, 300));
        ASSERT_TRUE(MakeJpeg(Photos("b.jpg"), 300, 400));
        ASSERT_TRUE(MakeJpeg(Photos("IMG_0001.JPG"), 200, 200));
        ASSERT_TRUE(MakeJpeg(Photos("c.jpg"), 64, 64));
        // d.png, made with ImageMagick, is left out by the list's *.jpg mask, so the list shows
        // four entries.
        testutil::Run(testutil::Tool("convert") + " -size 10x10 xc:red " + testutil::Quote(Photos("d.png")));
    }

    testutil::TempDir Tmp;
    std::shared_ptr<TTempNamespace> Ns;
    std::unique_ptr<TForm1> Form;
};

} // namespace

TEST_F(FormTest, StartsAsDesigned)
{
    EXPECT_EQ(Form->windowTitle().toStdString(), "Kavrel");
    EXPECT_EQ(Form->size(), QSize(558, 432));
    // At the start Raucune is the checked radio and is drawn blue.
    EXPECT_TRUE(Form->Raucune->isChecked());
    EXPECT_EQ(TextColor(Form->Raucune), QColor(Qt::blue));
    EXPECT_FALSE(Form->ML->isEnabled());
    // ML takes at most 4 characters and starts disabled.
    EXPECT_EQ(Form->ML->maxLength(), 4);
    EXPECT_TRUE(Form->Filtre->isChecked());
    // TB, UD and Edit1 all start at 85.
    EXPECT_EQ(Form->TB->value(), 85);
    EXPECT_EQ(Form->UD->value(), 85);
    EXPECT_EQ(Form->Edit1->text().toStdString(), "85");
    EXPECT_EQ(Form->Label6->text().toStdString(), " ");
    // Liste lists only "*.jpg" and allows several selections.
    EXPECT_EQ(Form->Liste->Mask(), "*.jpg");
    EXPECT_TRUE(Form->Liste->MultiSelect());
    EXPECT_TRUE(Form->FL->Active());
    EXPECT_EQ(Form->SpeedButton2->toolTip().toStdString(), "A propos de Kavrel");
    EXPECT_EQ(Form->SpeedButton1->text().toStdString(), "KAVREL !");
}

TEST_F(FormTest, QualityControlsFollowEachOther)
{
    // A change to TB reaches UD and Edit1, and a step on UD reaches TB and Edit1.
    Form->TB->setValue(40);
    EXPECT_EQ(Form->UD->value(), 40);
    EXPECT_EQ(Form->Edit1->text().toStdString(), "40");
    Form->UD->stepUp();
    EXPECT_EQ(Form->TB->value(), 41);
    EXPECT_EQ(Form->Edit1->text().toStdString(), "41");
    Form->UD->setValue(100);
    Form->UD->stepUp(); // no wrap
    // At 100 a further step up stays at 100, and TB and Edit1 stay there too.
    EXPECT_EQ(Form->UD->value(), 100);
    EXPECT_EQ(Form->TB->value(), 100);
    EXPECT_EQ(Form->Edit1->text().toStdString(), "100");
}

TEST_F(FormTest, SizeRadiosEnableTheFieldAndColourTheChoice)
{
    // click() runs the radio's handlers as a user's click would.
    Form->Rlargeur->click();
    EXPECT_TRUE(Form->ML->isEnabled());
    EXPECT_EQ(TextColor(Form->Rlargeur), QColor(Qt::blue));
    // The radio chosen before goes back to black, so only the checked one is blue.
    EXPECT_EQ(TextColor(Form->Raucune), QColor(Qt::black));
    EXPECT_EQ(Form->SizeMode(), smWidth);
    Form->Rhauteur->click();
    EXPECT_EQ(TextColor(Form->Rhauteur), QColor(Qt::blue));
    EXPECT_EQ(TextColor(Form->Rlargeur), QColor(Qt::black));
    EXPECT_EQ(Form->SizeMode(), smHeight);
    Form->Rmaxi->click();
    EXPECT_EQ(Form->SizeMode(), smMaximum);
    EXPECT_TRUE(Form->ML->isEnabled());
    // Going back to Raucune disables ML and gives smOriginal.
    Form->Raucune->click();
    EXPECT_FALSE(Form->ML->isEnabled());
    EXPECT_EQ(TextColor(Form->Rmaxi), QColor(Qt::black));
    EXPECT_EQ(Form->SizeMode(), smOriginal);
}

TEST_F(FormTest, FolderChoiceFillsTheListAndTheStatusLine)
{
    MakePhotos();
    ASSERT_TRUE(Form->FL->SelectPath(Photos()));
    // Four entries: a.jpg first and IMG_0001.JPG last, so the order ignores case.
    ASSERT_EQ(Form->Liste->Count(), 4);
    EXPECT_EQ(Form->Liste->Items(0), "a.jpg");
    EXPECT_EQ(Form->Liste->Items(3), "IMG_0001.JPG");
    // The status line names the output folder: the photo folder followed by /kavrel/.
    EXPECT_EQ(Form->Label6->text().toStdString(),
              " Les nouvelles photos seront stockées dans " + Photos() + "/kavrel/");

    ASSERT_TRUE(Form->FL->SelectPath(Tmp.File("vol/vide")));
    EXPECT_EQ(Form->Liste->Count(), 0);
    EXPECT_EQ(Form->Label6->text().toStdString(), " Pas de photo dans ce dossier...");

    // Poste de travail has no folder: the list stays where it is.
    Form->FL->SelectPath(Photos());
    // The computer node has no path, so choosing it leaves Directory and the list as they were.
    Form->FL->setCurrentItem(Form->FL->MyComputerNode());
    EXPECT_EQ(Form->Liste->Directory(), Photos());
    EXPECT_EQ(Form->Liste->Count(), 4);

    // A drive's path ends in "/": no doubled separator.
    Form->FL->setCurrentItem(TFolderTree::ChildNamed(Form->FL->MyComputerNode(), "Disque"));
    // Disque's path is Tmp/vol/, yet Directory is Tmp/vol without the trailing slash.
    EXPECT_EQ(Form->Liste->Directory(), Tmp.File("vol"));
}

TEST_F(FormTest, SelectionButtons)
{
    MakePhotos();
    Form->FL->SelectPath(Photos());
    // SpeedButton3 selects every item, SpeedButton4 clears the selection, and SpeedButton5 inverts
    // it, so with only item 1 selected the other three end up selected.
    Form->SpeedButton3->click();
    EXPECT_EQ(Form->Liste->SelCount(), 4);
    Form->SpeedButton4->click();
    EXPECT_EQ(Form->Liste->SelCount(), 0);
    Form->Liste->SetSelected(1, true);
    Form->SpeedButton5->click();
    EXPECT_EQ(Form->Liste->SelCount(), 3);
    EXPECT_FALSE(Form->Liste->Selected(1));
}

TEST_F(FormTest, RefusesMissingSelectionAndBadSizes)
{
    MakePhotos();
    Form->FL->SelectPath(Photos());
    // With nothing selected, a single box captioned Kavrel appears and nothing is converted.
    Form->SpeedButton1->click();
    ASSERT_EQ(Boxes().Calls.size(), 1u);
    EXPECT_EQ(Boxes().Calls[0].Text, "Aucune image sélectionnée !");
    EXPECT_EQ(Boxes().Calls[0].Caption, "Kavrel");

    Form->Liste->SetSelected(0, true);
    Form->Rlargeur->click();
    // Empty or non-numeric text gives "Dimension incorrecte !", and numbers below 1 give the
    // minimum message; each click shows exactly one box.
    for (const char* text : {"", "abc", "0", "-12"}) {
        Boxes().Calls.clear();
        Form->ML->setText(text);
        Form->SpeedButton1->click();
        ASSERT_EQ(Boxes().Calls.size(), 1u) << text;
        EXPECT_EQ(Boxes().Calls[0].Text, std::string(text) == "0" || std::string(text) == "-12"
                                             ? "La dimension doit être d'au moins 1 pixel !"
                                             : "Dimension incorrecte !")
            << text;
    }
    // None of the refused clicks made the kavrel folder.
    EXPECT_FALSE(fs::exists(Photos("kavrel")));

    // The original size does not look at the field.
    Boxes().Calls.clear();
    Form->Raucune->click();
    Form->ML->setText("abc");
    Form->SpeedButton1->click();
    // With Raucune the text "abc" is ignored: no box appears and a.jpg is converted.
    EXPECT_TRUE(Boxes().Calls.empty());
    EXPECT_TRUE(fs::exists(Photos("kavrel/a.jpg")));
}

TEST_F(FormTest, RunConvertsTheSnapshotWithTheControlsLocked)
{
    MakePhotos();
    // The empty folder gets one photo, so a switch to it during the run would have something to
    // convert.
    ASSERT_TRUE(MakeJpeg(Tmp.File("vol/vide/z.jpg"), 50, 50));
    Form->FL->SelectPath(Photos());
    // The indices follow the case-blind order: 0 is a.jpg, 1 is b.jpg and 3 is IMG_0001.JPG.
    Form->Liste->SetSelected(0, true); // a.jpg 400 x 300
    Form->Liste->SetSelected(1, true); // b.jpg 300 x 400
    Form->Liste->SetSelected(3, true); // IMG_0001.JPG
    // Maximum 100: 400x300 gives 100x75, 300x400 gives 75x100 and 200x200 gives 100x100.
    Form->Rmaxi->click();
    Form->ML->setText("100");
    Form->TB->setValue(60);

    int calls = 0;
    // OnFileDone runs after each file, inside the run, so it sees the controls locked and PB
    // counting files done out of three.
    Form->OnFileDone = [&] {
        ++calls;
        EXPECT_TRUE(Form->Running());
        EXPECT_FALSE(Form->FL->isEnabled());
        EXPECT_FALSE(Form->Liste->isEnabled());
        EXPECT_FALSE(Form->SpeedButton1->isEnabled());
        EXPECT_FALSE(Form->ML->isEnabled());
        EXPECT_FALSE(Form->TB->isEnabled());
        EXPECT_EQ(Form->PB->maximum(), 3);
        EXPECT_EQ(Form->PB->value(), calls);
        if (calls == 1) {
            // The user changes everything mid-run, and asks again.
            Form->FL->SelectPath(Tmp.File("vol/vide"));
            Form->ML->setText("10");
            Form->SpeedButton1Click();
        }
    };
    Form->SpeedButton1Click();
    // Only three calls, so the nested click converted nothing.
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(Form->Running());
    EXPECT_TRUE(Form->FL->isEnabled());
    EXPECT_TRUE(Form->ML->isEnabled());
    EXPECT_EQ(Form->PB->value(), 3);
    // No box appears: nothing failed and the nested click was turned away silently.
    EXPECT_TRUE(Boxes().Calls.empty());
    EXPECT_EQ(Form->LastResult().Converted, 3);
    const TJpegInfo a = Identify(Photos("kavrel/a.jpg"));
    EXPECT_EQ(a.Width, 100);
    EXPECT_EQ(a.Height, 75);
    EXPECT_EQ(a.Quality, 60);
    EXPECT_EQ(Identify(Photos("kavrel/b.jpg")).Width, 75);
    EXPECT_EQ(Identify(Photos("kavrel/IMG_0001.JPG")).Width, 100);
    EXPECT_FALSE(fs::exists(Photos("kavrel/c.jpg")));
    // The folder chosen during the run got no kavrel folder.
    EXPECT_FALSE(fs::exists(Tmp.File("vol/vide/kavrel")));
}

TEST_F(FormTest, FailuresAreReported)
{
    MakePhotos();
    // Three bytes under a .jpg name, so the list shows the file but it cannot be decoded.
    testutil::WriteFile(Photos("abime.jpg"), {1, 2, 3});
    Form->FL->SelectPath(Photos());
    // All five items are selected, so PB reaches 5 while only four convert.
    Form->SpeedButton3->click();
    Form->SpeedButton1Click();
    ASSERT_EQ(Boxes().Calls.size(), 1u);
    EXPECT_EQ(Boxes().Calls[0].Text, "1 photo n'a pas pu être convertie.");
    EXPECT_EQ(Boxes().Calls[0].Type, mtWarning);
    EXPECT_EQ(Form->LastResult().Converted, 4);
    EXPECT_EQ(Form->PB->value(), 5);
}

TEST_F(FormTest, AKavrelLinkToThePhotosFolderConvertsNothingAndSaysWhy)
{
    MakePhotos();
    std::map<std::string, std::vector<std::uint8_t>> originals;
    // Every entry's bytes are kept, to prove later that no original was overwritten.
    for (const auto& e : fs::directory_iterator(Photos()))
        originals[e.path().filename().string()] = testutil::ReadFile(e.path().string());
    // kavrel becomes a link to the photo folder itself, so each copy would land on its own source.
    fs::create_symlink(".", Photos("kavrel"));
    Form->FL->SelectPath(Photos());
    Form->SpeedButton3->click();
    Form->SpeedButton1Click();
    // Nothing is converted, and a single warning explains why instead of five separate failures.
    EXPECT_EQ(Form->LastResult().Converted, 0);
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(Photos())) {
        const std::string name = e.path().filename().string();
        // The link itself appears in the listing and is skipped.
        if (name == "kavrel")
            continue;
        ++entries;
        EXPECT_EQ(testutil::ReadFile(e.path().string()), originals[name]) << name;
    }
    EXPECT_EQ(entries, originals.size());
    ASSERT_EQ(Boxes().Calls.size(), 1u);
    EXPECT_EQ(Boxes().Calls[0].Text,
              "Le dossier kavrel mène au dossier des photos lui-même : les copies y remplaceraient les originaux.\n"
              "Aucune photo n'a été convertie.");
    EXPECT_EQ(Boxes().Calls[0].Type, mtWarning);

    // A link to another folder (another disk) takes the copies there.
    fs::create_directories(Tmp.File("ailleurs/copies"));
    fs::remove(Photos("kavrel"));
    // An absolute link to another folder: the copies follow it there.
    fs::create_symlink(Tmp.File("ailleurs/copies"), Photos("kavrel"));
    Boxes().Calls.clear();
    Form->SpeedButton1Click();
    EXPECT_TRUE(Boxes().Calls.empty());
    EXPECT_EQ(Form->LastResult().Converted, 4);
    // The size choice is still the default Raucune, so the copy keeps the width of 400.
    EXPECT_EQ(Identify(Tmp.File("ailleurs/copies/a.jpg")).Width, 400);
    EXPECT_EQ(testutil::ReadFile(Photos("a.jpg")), originals["a.jpg"]);
}

TEST_F(FormTest, PreviewFitsAroundTheBoxCentre)
{
    MakePhotos();
    testutil::WriteFile(Photos("abime.jpg"), {1, 2, 3});
    Form->FL->SelectPath(Photos());
    // abime.jpg sorts between a.jpg and b.jpg.
    ASSERT_EQ(Form->Liste->Items(1), "abime.jpg");
    Form->Liste->SetItemIndex(0); // a.jpg, 400 x 300
    EXPECT_FALSE(Form->IM->isHidden());
    // 400x300 scaled to 153x115 and 300x400 to 115x153; both rectangles are centred on (476.5,
    // 324.5).
    EXPECT_EQ(Form->IM->geometry(), QRect(400, 267, 153, 115));
    Form->Liste->SetItemIndex(2); // b.jpg, 300 x 400
    EXPECT_EQ(Form->IM->geometry(), QRect(419, 248, 115, 153));
    EXPECT_FALSE(Form->IM->pixmap().isNull());
    Form->Liste->SetItemIndex(1); // abime.jpg
    // A photo that cannot be decoded hides the preview rather than leaving the last one shown.
    EXPECT_TRUE(Form->IM->isHidden());
}

TEST_F(FormTest, ClosingDuringARunStopsItFirst)
{
    MakePhotos();
    // Shown first, so close() acts on a visible window.
    Form->show();
    Form->FL->SelectPath(Photos());
    Form->SpeedButton3->click();
    // close() during the run returns false, yet the run stops after the first file and the window
    // is hidden once the run has returned.
    Form->OnFileDone = [&] { EXPECT_FALSE(Form->close()); };
    Form->SpeedButton1Click();
    EXPECT_EQ(Form->LastResult().Converted, 1);
    EXPECT_TRUE(Form->LastResult().Stopped);
    EXPECT_TRUE(Form->isHidden());
}

// A Latin-1 name ("caf\xE9.jpg", in a folder "d\xE9") beside its UTF-8
// neighbour "caf\uFFFD.jpg": both show alike in the list, yet each photo
// is read from its own file and copied under its own bytes.
TEST_F(FormTest, NamesThatAreNotUtf8KeepTheirBytesFromListToCopy)
{
    // The raw bytes of the std::string path go to the file system as they are.
    const std::string folder = Tmp.File("vol/d\xE9");
    fs::create_directories(folder);
    ASSERT_TRUE(MakeJpeg(folder + "/caf\xE9.jpg", 400, 300));
    ASSERT_TRUE(MakeJpeg(folder + "/caf\uFFFD.jpg", 300, 200));
    ASSERT_TRUE(Form->FL->SelectPath(folder));
    ASSERT_EQ(Form->Liste->Count(), 2);
    EXPECT_EQ(Form->Liste->Items(0), "caf\xE9.jpg");
    EXPECT_EQ(Form->Liste->Items(1), "caf\uFFFD.jpg");
    // The list displays both names as the same replacement-character text, while Items returns
    // each file's own bytes.
    EXPECT_EQ(Form->Liste->item(0)->text(), QString::fromUtf8("caf\uFFFD.jpg"));
    Form->SpeedButton3->click();
    Form->SpeedButton1Click();
    EXPECT_TRUE(Boxes().Calls.empty());
    EXPECT_EQ(Form->LastResult().Converted, 2);
    EXPECT_EQ(Identify(folder + "/kavrel/caf\xE9.jpg").Width, 400);
    EXPECT_EQ(Identify(folder + "/kavrel/caf\uFFFD.jpg").Width, 300);
    // Exactly two copies, so neither one overwrote the other.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder + "/kavrel"), fs::directory_iterator()), 2);
}

TEST(FapTest, LinkAndOkButton)
{
    App();
    TFap fap;
    EXPECT_EQ(fap.size(), QSize(163, 111));
    EXPECT_EQ(fap.Label1->text().toStdString(), "KAVREL");
    std::vector<std::string> opened;
    // OpenLink is a static hook; it is saved and put back so later code gets the one it had.
    auto saved = TFap::OpenLink;
    TFap::OpenLink = [&](const std::string& link) {
        opened.push_back(link);
        return true;
    };
    fap.show();
    const QPointF at(5, 5);
    // A left-button release on Label2 must pass its mailto link to OpenLink.
    QMouseEvent release(QEvent::MouseButtonRelease, at, fap.Label2->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(fap.Label2, &release);
    TFap::OpenLink = saved;
    EXPECT_EQ(opened, (std::vector<std::string>{"mailto:kavrel@corvinel.fr"}));
    // SpeedButton1 hides the dialog.
    fap.SpeedButton1->click();
    EXPECT_TRUE(fap.isHidden());
}
