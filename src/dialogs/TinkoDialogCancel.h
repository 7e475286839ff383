// SPDX-License-Identifier: MIT
#pragma once
// The alarm notice: "設定時刻になりました" and one Cancel button, shown modally
// while beep sequences play. Cancel (the button, Escape, Enter, the close box)
// stops every sequence it stands for and closes it; the view closes it when
// the last of them has finished by itself.

#include <QDialog>

#include <memory>
#include <vector>

class CBeepSequence;

class CTinkoDialogCancel : public QDialog {
    Q_OBJECT
public:
    // Give the main window as parent where there is one: the notice then
    // stays above it even where the window manager refuses to raise it.
    explicit CTinkoDialogCancel(QWidget* parent = nullptr);
    ~CTinkoDialogCancel() override;

    // The sequence of WM_BEEP_STARTED (it stands for the beep thread's
    // handle). A second one that arrives while the notice stands joins it.
    // May be null (no sequence started).
    void AddSequence(std::shared_ptr<CBeepSequence> sequence);
    // WM_BEEP_FINISHED for a sequence: forgets it, and closes the notice with
    // result 0 when none it stands for is still playing. True when it closed.
    bool SequenceFinished(const std::shared_ptr<CBeepSequence>& sequence);
    // Stops every sequence, silences, forgets them, closes (QDialog::Rejected).
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::vector<std::shared_ptr<CBeepSequence>> m_hThread;  // the sequences it stands for
};
