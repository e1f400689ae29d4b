#pragma once

// The program's only window. It owns the melody and turns the user's four events
// (start-up, a key, "MIDIファイル作成", "クリア") into calls on the melody and the writer.

#include "NoteSequence.h"

#include <QMainWindow>
#include <QMessageBox>

#include <array>
#include <memory>
#include <string>

class QPushButton;
class QRadioButton;

namespace Ui {
class Form1;
}

class Form1 : public QMainWindow {
    Q_OBJECT

public:
    explicit Form1(QWidget *parent = nullptr);
    ~Form1() override;

    const NoteSequence &sequence() const { return m_sequence; }

private:
    void Form_Load();
    void Command2_Click(int Index);
    void CreateMidi_Click();
    void AllClear_Click();

    // A modal box with the caption "エラー" and one OK button.
    void showError(QMessageBox::Icon icon, const QString &text);

    std::unique_ptr<Ui::Form1> ui;
    std::array<QPushButton *, 8> Command2{};
    std::array<QRadioButton *, 5> Option1{};
    NoteSequence m_sequence;
    std::string m_outputPath; // the path shown in Text2, in the file system's encoding
};
