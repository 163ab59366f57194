#pragma once
// TFsauve, the save assistant's window ("Assistant sauvegarde"): the tabs
// BMP, GIF, JPG and PNG of the Designer form, passed on to TFsauveLogic.
// The tab shown last stays active for the next showing.

#include "ImageDialogs.h"
#include "SaveAssistant.h"

#include <memory>

namespace Ui {
class Fsauve;
}

// The save dialog of the desktop, over a parent window. Where it cannot
// show the document's folder or name, a box says so first.
class TQtSaveAsDialog : public ISaveAsDialog {
public:
    TQtSaveAsDialog(QWidget* parent, IMessageBoxes& boxes) : FParent(parent), FBoxes(boxes) {}
    bool Execute(const std::string& filter, const std::string& defaultExt, const std::string& folder,
                 const std::string& proposed, std::string& fileName) override;

private:
    QWidget* FParent;
    IMessageBoxes& FBoxes;
};

class TFsauve : public TImageDialog {
public:
    // saveDialog null: the desktop's save dialog. threaded: previews are
    // encoded off the user-interface thread.
    TFsauve(ITimerClock& clock, IMessageBoxes& boxes, ISaveAsDialog* saveDialog = nullptr, bool threaded = true,
            QWidget* parent = nullptr);
    ~TFsauve() override;
    TFsauveLogic& Logic() { return FLogic; }
    Ui::Fsauve& Form() { return *FUi; }

    void FormActivate(TDocument& document) override;
    void FormClose() override { FLogic.FormClose(); }

    void PCChange(int index);
    void calChange();
    void Rcoul16Click();
    void enregistrerClick();

private:
    // The labels show the logic's texts.
    void ShowLabels();

    std::unique_ptr<Ui::Fsauve> FUi;
    TQtSaveAsDialog FQtSaveDialog;
    TFsauveLogic FLogic;
};
