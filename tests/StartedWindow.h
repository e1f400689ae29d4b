#pragma once

// The window as the tests start it: in a fresh directory of its own, shown, with what
// they need to reach its controls and to answer its message boxes.

#include "Form1.h"
#include "Sound.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

// A window started in a fresh directory of its own, as the program starts in the user's.
// The directory has a Japanese name with a space, as a user's folder may.
struct StartedWindow {
    explicit StartedWindow(Sound *sound = nullptr)
    {
        QVERIFY(top.isValid());
        QVERIFY(QDir(top.path()).mkdir(name));
        QVERIFY(QDir::setCurrent(top.filePath(name)));
        window = std::make_unique<Form1>(sound);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    ~StartedWindow() { QDir::setCurrent(QDir::tempPath()); }

    template <typename T> T *child(const QString &name) const
    {
        T *found = window->findChild<T *>(name);
        if (!found)
            qFatal("no widget %s", qPrintable(name));
        return found;
    }
    QPushButton *key(int i) const { return child<QPushButton>(QString("Command2_%1").arg(i)); }
    QRadioButton *option(int i) const { return child<QRadioButton>(QString("Option1_%1").arg(i)); }
    QPlainTextEdit *text1() const { return child<QPlainTextEdit>("Text1"); }
    QComboBox *combo1() const { return child<QComboBox>("Combo1"); }
    QLineEdit *text2() const { return child<QLineEdit>("Text2"); }
    QAction *action(const char *name) const { return child<QAction>(name); }
    QString path() const { return top.filePath(name); }
    QString outputPath() const { return path() + "/test.mid"; }
    QByteArray written() const
    {
        QFile file(outputPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void press(const QList<int> &keys) const
    {
        for (int i : keys)
            QTest::mouseClick(key(i), Qt::LeftButton);
    }

    QTemporaryDir top;
    const QString name = QStringLiteral("私の 曲");
    std::unique_ptr<Form1> window;
};

// As the user's Save in a file dialog: with the checks the dialog makes of the name.
inline void accept(QFileDialog *dialog)
{
    QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
}

// What a file the window wrote holds, or a text no file holds when there is none.
inline QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

inline QStringList entries(const QString &directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
}

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
};

// Answers the next modal message box with OK once it is up, and tells what it showed.
// The answer is given from the event loop that the box itself runs.
inline std::shared_ptr<SeenBox> answerNextBox(std::function<void()> whileShown = {})
{
    auto seen = std::make_shared<SeenBox>();
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [seen, timer, whileShown] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        timer->stop();
        timer->deleteLater();
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->icon = box->icon();
        for (QAbstractButton *button : box->buttons())
            seen->buttons << button->text();
        if (whileShown)
            whileShown();
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    timer->start();
    return seen;
}

// Hands the next modal dialog of type T to act once it is up, from the event loop that the
// dialog itself runs; act closes it.
template <typename T> void whenShown(std::function<void(T *)> act)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        act(dialog);
    });
    timer->start();
}

// Stands in for sound: tells what the window asked of it, and plays along when told.
class FakeSound : public Sound {
public:
    struct Key {
        int note, program, ticks;
        bool operator==(const Key &) const = default;
    };
    void playKey(std::uint8_t note, std::uint8_t lengthTicks, std::int16_t program) override
    {
        keys.push_back({note, program, lengthTicks});
    }
    void play(const Melody &melody) override
    {
        played.push_back({melody.notes, melody.lengthTicks, melody.program});
        playing = true;
        emit playingChanged(true);
    }
    void stop() override
    {
        ++stops;
        finish();
    }
    bool isPlaying() const override { return playing; }
    void finish()
    {
        if (std::exchange(playing, false))
            emit playingChanged(false);
    }

    struct Playback {
        std::vector<std::uint8_t> notes;
        int ticks, program;
    };
    std::vector<Key> keys;
    std::vector<Playback> played;
    int stops = 0;
    bool playing = false;
};
