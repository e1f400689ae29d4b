#include "Form1.h"

#include "ui_Form1.h"

#include "Directory.h"
#include "MidiFile.h"
#include "Vocabulary.h"

#include <QFile>

Form1::Form1(QWidget *parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::Form1>())
{
    ui->setupUi(this);
    Command2 = {ui->Command2_0, ui->Command2_1, ui->Command2_2, ui->Command2_3,
                ui->Command2_4, ui->Command2_5, ui->Command2_6, ui->Command2_7};
    Option1 = {ui->Option1_0, ui->Option1_1, ui->Option1_2, ui->Option1_3, ui->Option1_4};

    for (std::string_view name : InstrumentList)
        ui->Combo1->addItem(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));

    for (int i = 0; i < static_cast<int>(Command2.size()); ++i)
        connect(Command2[i], &QPushButton::clicked, this, [this, i] { Command2_Click(i); });
    connect(ui->CreateMidi, &QAction::triggered, this, &Form1::CreateMidi_Click);
    connect(ui->AllClear, &QAction::triggered, this, &Form1::AllClear_Click);

    // The layout gives the client area; the menu bar comes on top of it.
    resize(ui->centralWidget->minimumSize() + QSize(0, ui->menuBar->sizeHint().height()));
    Form_Load();
}

Form1::~Form1() = default;

void Form1::Form_Load()
{
    m_sequence.Clear();
    ui->Combo1->setCurrentIndex(0);

    // Without a start directory there is nowhere safe to write: the path stays empty,
    // and writing to it fails as a file that cannot be created.
    if (const auto directory = API::CurrentDirectory()) {
        m_outputPath = *directory + "/test.mid";
        ui->Text2->setText(QFile::decodeName(QByteArray::fromStdString(m_outputPath)));
    }
    ui->Text1->setFocus();
}

void Form1::Command2_Click(int Index)
{
    if (!m_sequence.AppendKey(static_cast<std::int16_t>(Index))) {
        showError(QMessageBox::Warning, QStringLiteral("これ以上音符を入力できません。"));
        return;
    }
    // Appending at the end keeps a click as cheap at the ten-thousandth note as at the first.
    ui->Text1->moveCursor(QTextCursor::End);
    ui->Text1->insertPlainText(Command2[static_cast<std::size_t>(Index)]->text());
}

void Form1::CreateMidi_Click()
{
    std::array<bool, LengthTable.size()> selected{};
    for (std::size_t i = 0; i < Option1.size(); ++i)
        selected[i] = Option1[i]->isChecked();

    const MelodySettings settings{m_outputPath, LengthTicks(selected),
                                  static_cast<std::int16_t>(ui->Combo1->currentIndex())};
    const WriteOutcome outcome = WriteMidiFile(settings, m_sequence);
    switch (outcome.result) {
    case WriteResult::written:
        break;
    case WriteResult::cannotCreate:
        qWarning("Cannot create %s: %s", settings.path.c_str(), outcome.reason.c_str());
        showError(QMessageBox::Critical, QStringLiteral("ファイルが作成出来ません。"));
        break;
    case WriteResult::cannotWrite:
        qWarning("Cannot write %s: %s", settings.path.c_str(), outcome.reason.c_str());
        showError(QMessageBox::Critical, QStringLiteral("ファイルの書き込みに失敗しました。"));
        break;
    }
}

void Form1::AllClear_Click()
{
    m_sequence.Clear();
    ui->Text1->clear();
    ui->Combo1->setCurrentIndex(0);
}

void Form1::showError(QMessageBox::Icon icon, const QString &text)
{
    QMessageBox box(icon, QStringLiteral("エラー"), text, QMessageBox::Ok, this);
    box.exec();
}
