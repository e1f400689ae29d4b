// Taking back and bringing back notes and 「クリア」, always ending in the file as shown.
#include "StartedWindow.h"
#include "Vocabulary.h"

#include <QMenu>

namespace {

// One step of a user's session: a key, 「クリア」, Ctrl+Z, Ctrl+Shift+Z or Ctrl+Y, or a
// choice of instrument, which is no step of its own.
enum Step { Undo = -1, Redo = -2, RedoY = -3, Clear = -4, Instrument5 = -5 };
using Steps = QList<int>;

// Non-negative steps fall through to the default case as key indices, so the negative values of
// Step can share one list with them.
void perform(StartedWindow &w, int step)
{
    // Looked up afresh for each step, since the shortcuts go to whichever widget has the focus. It
    // is null while no window of the application is active, so callers must wait for activation
    // first.
    QWidget *focus = QApplication::focusWidget();
    switch (step) {
    case Undo:
        QTest::keyClick(focus, Qt::Key_Z, Qt::ControlModifier);
        break;
    case Redo:
        QTest::keyClick(focus, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        break;
    case RedoY:
        QTest::keyClick(focus, Qt::Key_Y, Qt::ControlModifier);
        break;
    case Clear:
        w.action("AllClear")->trigger();
        break;
    case Instrument5:
        w.combo1()->setCurrentIndex(5);
        break;
    default:
        w.press({step});
    }
}

// Builds the expected file by hand instead of through MidiLayout, so that the layout is checked
// and not merely compared with itself. Only the pitches come from the shared KeyTable.
QByteArray fileOf(const QList<int> &keys, int program)
{
    QByteArray bytes = QByteArray::fromHex("4d546864 00000006 0001 0001 0010 4d54726b");
    // The 7 counts the four bytes around the program and the three closing bytes; each note adds
    // 8. Two keys give 7 + 16 = 23, stored as 00 00 00 17, and no keys give 7.
    const quint32 length = 7 + 8 * quint32(keys.size());
    for (int shift : {24, 16, 8, 0})
        bytes += char(length >> shift);
    // The zero after the program is the delay before the first event that follows, be it a note or
    // the end of the track. It must be added as a char, because an empty C string would append
    // nothing.
    bytes += QByteArray::fromHex("00c0") + char(program) + '\0';
    for (int i = 0; i < keys.size(); ++i) {
        const char note = char(KeyTable[std::size_t(keys[i])].note);
        // Each note's last byte is the delay before what comes next: 0 when another note follows
        // at once, 16 ticks before the end of the track. Starting from a QByteArray makes every +
        // append instead of doing pointer arithmetic.
        bytes += QByteArray("\x90") + note + "\x7f\x10\x80" + note + "\x7f" +
                 (i + 1 == keys.size() ? '\x10' : '\0');
    }
    return bytes + QByteArray::fromHex("ff2f00");
}

// Flattens each item to one string, so that a single list comparison checks order, label, key and
// state. A disabled undo with its shortcut becomes "元に戻す [Ctrl+Z] (off)".
QStringList itemsOf(QMenu *menu)
{
    QStringList items;
    for (QAction *action : menu->actions()) {
        if (action->isSeparator())
            continue;
        // What follows a tab stands in the menu's key column, and so does an action's key.
        QString key = action->text().section('\t', 1);
        if (key.isEmpty())
            key = action->shortcut().toString(QKeySequence::NativeText);
        items << action->text().section('\t', 0, 0) + (key.isEmpty() ? "" : " [" + key + "]") +
                     (action->isEnabled() ? "" : " (off)");
    }
    return items;
}

} // namespace

class UndoTest : public QObject {
    Q_OBJECT

private slots:
    void stepsEndInTheFileShown_data();
    void stepsEndInTheFileShown();
    void noteDisplayMenuOffersPlaybackAndUndo();
};

// Each row gives the steps, the key indices that should remain, the instrument and the text shown.
// The numbers in keys index KeyTable; they are not MIDI notes.
void UndoTest::stepsEndInTheFileShown_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<int>("program");
    QTest::addColumn<QString>("shown");

    // Three keys less one undo leave keys 0 and 1.
    QTest::newRow("undo the last note") << Steps{0, 1, 2, Undo} << QList<int>{0, 1} << 0 << "ドレ";
    // Key 7 is shown as ド↑, so the undo has to take both characters away and leave ファ whole.
    QTest::newRow("undo a two-character caption")
        << Steps{3, 7, Undo} << QList<int>{3} << 0 << "ファ";
    // The third undo finds nothing left and must change nothing.
    QTest::newRow("undo everything, and once more")
        << Steps{0, 1, Undo, Undo, Undo} << QList<int>{} << 0 << "";
    QTest::newRow("redo with Ctrl+Shift+Z")
        << Steps{0, 7, Undo, Undo, Redo} << QList<int>{0} << 0 << "ド";
    QTest::newRow("redo with Ctrl+Y")
        << Steps{4, 5, Undo, RedoY} << QList<int>{4, 5} << 0 << "ソラ";
    QTest::newRow("redo with nothing to redo") << Steps{4, Redo} << QList<int>{4} << 0 << "ソ";
    // A clear also puts the instrument back to 0, as the next row shows, so its undo has to
    // restore 5 along with the notes.
    QTest::newRow("undo a clear: the melody and its instrument come back")
        << Steps{Instrument5, 0, 3, Clear, Undo} << QList<int>{0, 3} << 5 << "ドファ";
    QTest::newRow("redo the clear")
        << Steps{Instrument5, 0, 3, Clear, Undo, Redo} << QList<int>{} << 0 << "";
    // Key 2 replaces the undone key 1, so the final redo must not bring key 1 back.
    QTest::newRow("a note after an undo ends the redo")
        << Steps{0, 1, Undo, 2, Redo} << QList<int>{0, 2} << 0 << "ドミ";
    QTest::newRow("an instrument is no step")
        << Steps{0, Instrument5, Undo} << QList<int>{} << 5 << "";
    QTest::newRow("notes after a clear, then back to before it")
        << Steps{1, 2, Clear, 6, Undo, Undo} << QList<int>{1, 2} << 0 << "レミ";
    // The undos in turn bring back key 6, take it away again, and bring back key 7.
    QTest::newRow("clear twice, undo both")
        << Steps{7, Clear, 6, Clear, Undo, Undo, Undo} << QList<int>{7} << 0 << "ド↑";
}

void UndoTest::stepsEndInTheFileShown()
{
    QFETCH(Steps, steps);
    QFETCH(QList<int>, keys);
    QFETCH(int, program);
    QFETCH(QString, shown);
    StartedWindow w;
    // Without an active window there is no focus widget for perform to send its shortcuts to.
    QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
    for (int step : steps)
        perform(w, step);

    QCOMPARE(w.text1()->toPlainText(), shown);
    // The combo box index and the program number in the file are the same value, so one column
    // checks both.
    QCOMPARE(w.combo1()->currentIndex(), program);
    w.action("CreateMidi")->trigger();
    // Compared as spaced hex so that a failure prints readable bytes.
    QCOMPARE(w.written().toHex(' '), fileOf(keys, program).toHex(' '));
    // And a key after it all lands at the end.
    w.press({4});
    QCOMPARE(w.text1()->toPlainText(), shown + "ソ");
    QCOMPARE(w.window->sequence().count(), keys.size() + 1);
}

// The note display's menu keeps its own items and gains playback, opening, saving a copy,
// undo and redo, each usable only when it can do something, each with its key.
void UndoTest::noteDisplayMenuOffersPlaybackAndUndo()
{
    // Declared before the window, which is given its address, so that it is destroyed after it.
    FakeSound sound;
    StartedWindow w(&sound);
    // Opens the menu as a right click does, reads it, and chooses `choose` if given.
    bool ownItemsFirst = false;
    // The timer is queued before the event is sent, so it still fires if the menu runs its own
    // event loop. It writes to items by reference and therefore has to run before this call
    // returns.
    const auto openMenu = [&w, &ownItemsFirst](const QString &choose = {}) {
        QStringList items;
        QTimer::singleShot(0, [&items, choose] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            // Read before anything is chosen, so the returned list shows the state before the
            // choice takes effect.
            items = itemsOf(menu);
            QAction *chosen = nullptr;
            for (QAction *action : menu->actions()) {
                if (!choose.isEmpty() && action->text().startsWith(choose))
                    chosen = action;
            }
            menu->close();
            if (chosen)
                chosen->trigger();
        });
        const QPoint inside = w.text1()->viewport()->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, inside,
                                w.text1()->viewport()->mapToGlobal(inside));
        QApplication::sendEvent(w.text1()->viewport(), &event);
        // Lets the timer fire here if sending the event did not already run it.
        QApplication::processEvents();
        // The display's own items come first, as they always did.
        ownItemsFirst =
            items.size() > 2 && items[0].startsWith("&Copy") && items[1].startsWith("Select All");
        return items.mid(2);
    };
    QCOMPARE(openMenu(),
             (QStringList{"再生 [Space]", "開く… [Ctrl+O]", "コピーを保存… [Ctrl+Shift+S]",
                          "音声ファイル作成… [Ctrl+Shift+E] (off)", "楽譜ファイル作成…",
                          "元に戻す [Ctrl+Z] (off)", "やり直し [Ctrl+Y] (off)",
                          "楽譜を表示 [Ctrl+Shift+M]", "聴き取り [Ctrl+L]"}));
    QVERIFY(ownItemsFirst);
    w.press({0});
    QCOMPARE(
        openMenu(),
        (QStringList{"再生 [Space]", "開く… [Ctrl+O]", "コピーを保存… [Ctrl+Shift+S]",
                     "音声ファイル作成… [Ctrl+Shift+E] (off)", "楽譜ファイル作成…",
                     "元に戻す [Ctrl+Z]", "やり直し [Ctrl+Y] (off)", "楽譜を表示 [Ctrl+Shift+M]",
                     "聴き取り [Ctrl+L]"}));
    // Undo still shows as enabled because the list was read before it was triggered; the empty
    // sequence checked below shows its effect.
    QCOMPARE(
        openMenu("元に戻す"),
        (QStringList{"再生 [Space]", "開く… [Ctrl+O]", "コピーを保存… [Ctrl+Shift+S]",
                     "音声ファイル作成… [Ctrl+Shift+E] (off)", "楽譜ファイル作成…",
                     "元に戻す [Ctrl+Z]", "やり直し [Ctrl+Y] (off)", "楽譜を表示 [Ctrl+Shift+M]",
                     "聴き取り [Ctrl+L]"}));
    QCOMPARE(w.window->sequence().count(), 0);
    // Playback can be chosen even though the undo has left no notes, and it still reaches the
    // sound object once.
    QCOMPARE(
        openMenu("再生"),
        (QStringList{"再生 [Space]", "開く… [Ctrl+O]", "コピーを保存… [Ctrl+Shift+S]",
                     "音声ファイル作成… [Ctrl+Shift+E] (off)", "楽譜ファイル作成…",
                     "元に戻す [Ctrl+Z] (off)", "やり直し [Ctrl+Y]", "楽譜を表示 [Ctrl+Shift+M]",
                     "聴き取り [Ctrl+L]"}));
    QCOMPARE(sound.played.size(), std::size_t(1));
    // While playing, the first item reads 停止 and choosing it stops the sound.
    QCOMPARE(
        openMenu("停止"),
        (QStringList{"停止 [Space]", "開く… [Ctrl+O]", "コピーを保存… [Ctrl+Shift+S]",
                     "音声ファイル作成… [Ctrl+Shift+E] (off)", "楽譜ファイル作成…",
                     "元に戻す [Ctrl+Z] (off)", "やり直し [Ctrl+Y]", "楽譜を表示 [Ctrl+Shift+M]",
                     "聴き取り [Ctrl+L]"}));
    QVERIFY(!sound.isPlaying());
    QCOMPARE(
        openMenu("やり直し"),
        (QStringList{"再生 [Space]", "開く… [Ctrl+O]", "コピーを保存… [Ctrl+Shift+S]",
                     "音声ファイル作成… [Ctrl+Shift+E] (off)", "楽譜ファイル作成…",
                     "元に戻す [Ctrl+Z] (off)", "やり直し [Ctrl+Y]", "楽譜を表示 [Ctrl+Shift+M]",
                     "聴き取り [Ctrl+L]"}));
    QCOMPARE(w.text1()->toPlainText(), QString("ド"));

    // The menu shows only one key per item, so the full set of shortcuts is read from the window's
    // actions. Here toString gives the portable spelling, which is the same on each platform.
    QMap<QString, QString> keys;
    for (QAction *action : w.window->actions()) {
        QStringList shortcuts;
        for (const QKeySequence &key : action->shortcuts())
            shortcuts << key.toString();
        keys[action->text()] = shortcuts.join(", ");
    }
    QVERIFY2(keys.value("元に戻す").contains("Ctrl+Z"), qPrintable(keys.value("元に戻す")));
    QVERIFY2(keys.value("やり直し").contains("Ctrl+Shift+Z") &&
                 keys.value("やり直し").contains("Ctrl+Y"),
             qPrintable(keys.value("やり直し")));
}

// Widgets need a QApplication, which this macro creates before running the tests.
QTEST_MAIN(UndoTest)
#include "undo_test.moc"
