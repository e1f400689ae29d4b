// The keyboard in the window: note keys, Space and Escape wherever the focus is, Tab into
// the note lengths, and what input methods may do with the read-only boxes.
#include "KeyboardLayout.h"
#include "NoteKeys.h"
#include "StartedWindow.h"
#include "Vocabulary.h"

#include <QAccessible>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QLabel>

#include <memory>

namespace {

QString captionOf(int key)
{
    return QString::fromUtf8(KeyTable[std::size_t(key)].caption.data());
}

void type(QWidget *focus, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
          const QString &text = {}, bool autoRepeat = false)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text, autoRepeat);
    QApplication::sendEvent(focus, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text, autoRepeat);
    QApplication::sendEvent(focus, &release);
}

// What the focused widget says when an input method asks whether it takes composed text;
// Qt's query carries other questions beside it.
bool takesInputMethodText(QWidget *widget)
{
    QInputMethodQueryEvent query(Qt::ImEnabled | Qt::ImCursorRectangle | Qt::ImHints);
    QApplication::sendEvent(widget, &query);
    return query.value(Qt::ImEnabled).toBool();
}

struct KeymapFree {
    void operator()(xkb_keymap *keymap) const { xkb_keymap_unref(keymap); }
};
using Keymap = std::unique_ptr<xkb_keymap, KeymapFree>;

// A layout's keymap as X or a Wayland compositor would build it, from xkeyboard-config.
Keymap compile(const QString &model, const QString &layout, const QString &variant)
{
    const QByteArray names[] = {model.toLatin1(), layout.toLatin1(), variant.toLatin1()};
    const xkb_rule_names rules{"evdev", names[0].constData(), names[1].constData(),
                               names[2].constData(), ""};
    xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    Keymap keymap(xkb_keymap_new_from_names(context, &rules, XKB_KEYMAP_COMPILE_NO_FLAGS));
    xkb_context_unref(context);
    return keymap;
}

// The press a platform plugin makes of a key on this keymap: its code, and the Qt key of
// the symbol it gives, which on most layouts differs from the US one.
QKeyEvent pressOf(xkb_keymap *keymap, xkb_keycode_t code, Qt::KeyboardModifiers modifiers)
{
    const xkb_keysym_t *symbols = nullptr;
    const xkb_level_index_t level = modifiers & Qt::ShiftModifier ? 1 : 0;
    xkb_keysym_t symbol = 0;
    if (xkb_keymap_key_get_syms_by_level(keymap, code, 0, level, &symbols) == 1)
        symbol = symbols[0];
    const char32_t character = xkb_keysym_to_utf32(symbol);
    const QString text = character >= 0x20 ? QString::fromUcs4(&character, 1) : QString();
    const int qtKey = text.isEmpty() ? int(Qt::Key_unknown) : int(text.toUpper()[0].unicode());
    return QKeyEvent(QEvent::KeyPress, qtKey, modifiers, code, symbol, 0, text);
}

} // namespace

class InputTest : public QObject {
    Q_OBJECT

private slots:
    void keysEnterTheirNotes_data();
    void keysEnterTheirNotes();
    void notesAreKeysNotTypedText_data();
    void notesAreKeysNotTypedText();
    void heldKeyEntersOneNoteAlsoWhenQtMissesTheRepeat();
    void noteKeysWorkWhereverTheFocusIsButInTheInstrumentList();
    void fullMelodyRefusesAKeyFromTheKeyboard();
    void spaceAndEscapeWhereTheControlDoesNotUseThem_data();
    void spaceAndEscapeWhereTheControlDoesNotUseThem();
    void mouseOnAKeyLeavesTheFocusWhereItWas();
    void tabLandsOnTheChosenLength_data();
    void tabLandsOnTheChosenLength();
    void arrowsMoveWithinTheLengths();
    void readOnlyBoxesRefuseInputMethodText();
    void screenReadersHearWhatEachControlIs();
    void everyLayoutTakesTheKeysByPlace_data();
    void everyLayoutTakesTheKeysByPlace();
};

void InputTest::keysEnterTheirNotes_data()
{
    QTest::addColumn<int>("qtKey");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("key");
    const char *letters = "ASDFGHJK";
    for (int i = 0; i < 8; ++i) {
        QTest::addRow("%c", letters[i]) << int(Qt::Key_A + (letters[i] - 'A')) << 0 << i;
        QTest::addRow("%d", i + 1) << int(Qt::Key_1 + i) << 0 << i;
        QTest::addRow("keypad %d", i + 1) << int(Qt::Key_1 + i) << int(Qt::KeypadModifier) << i;
        QTest::addRow("keypad %d, Num Lock off", i + 1)
            << int(NoteKeyTable[std::size_t(i)].keypadAlternative) << int(Qt::KeypadModifier) << i;
    }
}

// Each key is a click of its key: the caption in the display, the note in the melody and in
// the file, and the sound.
void InputTest::keysEnterTheirNotes()
{
    QFETCH(int, qtKey);
    QFETCH(int, modifiers);
    QFETCH(int, key);
    FakeSound sound;
    StartedWindow w(&sound);
    type(w.text1(), qtKey, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(w.text1()->toPlainText(), captionOf(key));
    QCOMPARE(w.window->sequence().count(), 1);
    QCOMPARE(int(w.window->sequence().notes()[0]), int(KeyTable[std::size_t(key)].note));
    QCOMPARE(sound.keys.size(), std::size_t(1));
    QCOMPARE(sound.keys[0].note, int(KeyTable[std::size_t(key)].note));
    QCOMPARE(w.key(key)->toolTip(), NoteKeyHint(key, captionOf(key)));
}

void InputTest::notesAreKeysNotTypedText_data()
{
    QTest::addColumn<int>("qtKey");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("autoRepeat");
    QTest::addColumn<QString>("shown");
    QTest::newRow("lower case") << int(Qt::Key_G) << 0 << "g" << false << "ソ";
    QTest::newRow("Shift") << int(Qt::Key_G) << int(Qt::ShiftModifier) << "G" << false << "ソ";
    QTest::newRow("Caps Lock") << int(Qt::Key_G) << 0 << "G" << false << "ソ";
    QTest::newRow("Shift and a digit")
        << int(Qt::Key_3) << int(Qt::ShiftModifier) << "3" << false << "ミ";
    QTest::newRow("held down") << int(Qt::Key_G) << 0 << "g" << true << "";
    QTest::newRow("Ctrl+A") << int(Qt::Key_A) << int(Qt::ControlModifier) << "\x01" << false << "";
    QTest::newRow("Alt+S") << int(Qt::Key_S) << int(Qt::AltModifier) << "" << false << "";
    QTest::newRow("L, no note") << int(Qt::Key_L) << 0 << "l" << false << "";
    QTest::newRow("9, no note") << int(Qt::Key_9) << 0 << "9" << false << "";
}

void InputTest::notesAreKeysNotTypedText()
{
    QFETCH(int, qtKey);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QFETCH(bool, autoRepeat);
    QFETCH(QString, shown);
    StartedWindow w;
    type(w.text1(), qtKey, Qt::KeyboardModifiers(modifiers), text, autoRepeat);
    QCOMPARE(w.text1()->toPlainText(), shown);
    QCOMPARE(w.window->sequence().count(), shown.isEmpty() ? 0 : 1);
}

// X11 repeats a held key as a release and a press at the same instant; on a busy machine
// Qt does not always flag them as repeats.
void InputTest::heldKeyEntersOneNoteAlsoWhenQtMissesTheRepeat()
{
    StartedWindow w;
    const auto send = [&w](QEvent::Type type, int key, quint64 timestamp) {
        QKeyEvent event(type, key, Qt::NoModifier, QString());
        event.setTimestamp(timestamp);
        QApplication::sendEvent(w.text1(), &event);
    };
    send(QEvent::KeyPress, Qt::Key_G, 1000);
    for (quint64 at : {1660, 1700, 1740}) {
        send(QEvent::KeyRelease, Qt::Key_G, at);
        send(QEvent::KeyPress, Qt::Key_G, at);
    }
    send(QEvent::KeyRelease, Qt::Key_G, 1762);
    QCOMPARE(w.text1()->toPlainText(), QString("ソ"));

    // Struck again, however quickly, it is a new note; so is another key at that instant.
    send(QEvent::KeyPress, Qt::Key_G, 1790);
    send(QEvent::KeyRelease, Qt::Key_G, 1800);
    send(QEvent::KeyPress, Qt::Key_H, 1800);
    QCOMPARE(w.text1()->toPlainText(), QString("ソソラ"));
}

void InputTest::noteKeysWorkWhereverTheFocusIsButInTheInstrumentList()
{
    StartedWindow w;
    QWidget *const targets[] = {w.text1(), w.text2(), w.key(5), w.option(2), w.window.get()};
    QString shown;
    for (QWidget *target : targets) {
        target->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_D);
        shown += "ミ";
        QCOMPARE(w.text1()->toPlainText(), shown);
    }
    QCOMPARE(w.text2()->text(), w.outputPath());

    // In the instrument list, letters search the list as they always did.
    w.combo1()->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(w.combo1(), "vio");
    QCOMPARE(w.combo1()->currentText(), QString("Violin"));
    QTest::keyClick(w.combo1(), Qt::Key_2);
    QCOMPARE(w.text1()->toPlainText(), shown);
    QCOMPARE(w.window->sequence().count(), 5);
}

void InputTest::fullMelodyRefusesAKeyFromTheKeyboard()
{
    FakeSound sound;
    StartedWindow w(&sound);
    for (int i = 0; i < 10001; ++i)
        type(w.text1(), Qt::Key_1 + i % 8);
    QCOMPARE(w.window->sequence().count(), 10001);
    const QString full = w.text1()->toPlainText();
    const std::size_t sounded = sound.keys.size();

    const auto seen = answerNextBox();
    type(w.text1(), Qt::Key_K);
    QCOMPARE(seen->text, QString("これ以上音符を入力できません。"));
    QCOMPARE(seen->icon, QMessageBox::Warning);
    QCOMPARE(w.window->sequence().count(), 10001);
    QCOMPARE(w.text1()->toPlainText(), full);
    QCOMPARE(sound.keys.size(), sounded);
}

void InputTest::spaceAndEscapeWhereTheControlDoesNotUseThem_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("spacePlays");
    QTest::newRow("note display") << "Text1" << true;
    QTest::newRow("path box") << "Text2" << true;
    QTest::newRow("a key, reached with Tab") << "Command2_3" << false;
    QTest::newRow("an option") << "Option1_2" << false;
    QTest::newRow("the instrument list") << "Combo1" << false;
}

void InputTest::spaceAndEscapeWhereTheControlDoesNotUseThem()
{
    QFETCH(QString, focus);
    QFETCH(bool, spacePlays);
    FakeSound sound;
    StartedWindow w(&sound);
    w.press({0, 4});
    QWidget *target = w.child<QWidget>(focus);
    target->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), target);

    QTest::keyClick(target, Qt::Key_Space);
    QCOMPARE(sound.played.size(), std::size_t(spacePlays ? 1 : 0));
    if (spacePlays) {
        QCOMPARE(sound.played[0].notes, (std::vector<std::uint8_t>{60, 67}));
        QCOMPARE(sound.played[0].ticks, 16);
        QCOMPARE(sound.played[0].program, 0);
        QTest::keyClick(target, Qt::Key_Space);
        QVERIFY(!sound.isPlaying());
    } else {
        // The control keeps its own Space: the key entered a note, the list opened.
        QCOMPARE(w.window->sequence().count(), focus.startsWith("Command2") ? 3 : 2);
        if (focus == "Combo1")
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    }
    // Escape stops what plays, wherever the focus is.
    sound.play(Melody{});
    target->setFocus(Qt::TabFocusReason);
    QTest::keyClick(target, Qt::Key_Escape);
    QVERIFY(!sound.isPlaying());
}

void InputTest::mouseOnAKeyLeavesTheFocusWhereItWas()
{
    StartedWindow w;
    QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
    QCOMPARE(QApplication::focusWidget(), w.text1());
    w.press({2});
    QCOMPARE(QApplication::focusWidget(), w.text1());
    // So Space plays rather than pressing the last key clicked again.
    QTest::keyClick(w.text1(), Qt::Key_Space);
    QCOMPARE(w.window->sequence().count(), 1);
    QCOMPARE(w.key(2)->focusPolicy(), Qt::TabFocus);
}

void InputTest::tabLandsOnTheChosenLength_data()
{
    QTest::addColumn<int>("chosen");
    for (int i = 0; i < 5; ++i)
        QTest::addRow("%s", LengthTable[std::size_t(i)].caption.data()) << i;
}

// Tab runs through the controls in the design's order, with the note lengths one stop at
// the chosen length; Shift+Tab runs the same way back.
void InputTest::tabLandsOnTheChosenLength()
{
    QFETCH(int, chosen);
    StartedWindow w;
    QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
    w.option(chosen)->setChecked(true);
    const QString chosenName = QString("Option1_%1").arg(chosen);
    const QStringList forward{"Text1",      "Command2_0", "Command2_1", "Command2_2",
                              "Command2_3", "Command2_4", "Command2_5", "Command2_6",
                              "Command2_7", "Combo1",     chosenName,   "Text2"};

    w.text1()->setFocus(Qt::TabFocusReason);
    QStringList seen{QApplication::focusWidget()->objectName()};
    for (int i = 1; i <= forward.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(seen, forward + QStringList{"Text1"});

    QStringList back{QApplication::focusWidget()->objectName()};
    for (int i = 1; i <= forward.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        back << QApplication::focusWidget()->objectName();
    }
    QStringList reversed(forward.rbegin(), forward.rend());
    QCOMPARE(back, QStringList{"Text1"} + reversed);
    QVERIFY(w.option(chosen)->isChecked());
}

void InputTest::arrowsMoveWithinTheLengths()
{
    StartedWindow w;
    QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
    w.combo1()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(w.combo1(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w.option(2));
    QTest::keyClick(w.option(2), Qt::Key_Right);
    QCOMPARE(QApplication::focusWidget(), w.option(3));
    QVERIFY(w.option(3)->isChecked());
    QTest::keyClick(w.option(3), Qt::Key_Left);
    QTest::keyClick(w.option(2), Qt::Key_Left);
    QCOMPARE(QApplication::focusWidget(), w.option(1));
    QVERIFY(w.option(1)->isChecked());
    QTest::keyClick(w.option(1), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w.text2());
    QTest::keyClick(w.text2(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), w.option(1));
}

// An input method asks the focused box whether it takes composed text before it takes the
// keys; the read-only boxes must say no, and composed text must never reach them.
void InputTest::readOnlyBoxesRefuseInputMethodText()
{
    StartedWindow w;
    w.press({0});
    QWidget *const boxes[] = {w.text1(), w.text2()};
    for (QWidget *box : boxes) {
        box->setFocus();
        QVERIFY(!takesInputMethodText(box));
        QVERIFY(!box->testAttribute(Qt::WA_InputMethodEnabled));
        // The other answers stay the box's own.
        QInputMethodQueryEvent query(Qt::ImCursorRectangle);
        QApplication::sendEvent(box, &query);
        QVERIFY(query.value(Qt::ImCursorRectangle).isValid());

        QInputMethodEvent composing(QStringLiteral("あｓｄ"), {});
        QApplication::sendEvent(box, &composing);
        QInputMethodEvent committed;
        committed.setCommitString(QStringLiteral("ｆ"));
        QApplication::sendEvent(box, &committed);
    }
    QCOMPARE(w.text1()->toPlainText(), QString("ド"));
    QCOMPARE(w.text2()->text(), w.outputPath());
    QCOMPARE(w.window->sequence().count(), 1);
    // The instrument list never took input-method text and still does not.
    QVERIFY(!takesInputMethodText(w.combo1()));
}

// What the accessibility bridge hands screen readers (as labelled-by, name and description).
void InputTest::screenReadersHearWhatEachControlIs()
{
    StartedWindow w;
    const auto labelOf = [](QWidget *widget) {
        QStringList labels;
        for (const auto &[label, relation] :
             QAccessible::queryAccessibleInterface(widget)->relations(QAccessible::Label))
            labels << label->text(QAccessible::Name);
        return labels;
    };
    QCOMPARE(labelOf(w.combo1()), QStringList{"楽器(128種類)"});
    QCOMPARE(labelOf(w.text2()), QStringList{"保存先ファイル名"});
    QCOMPARE(w.child<QLabel>("Label1")->text(), QString("楽器(128種類)"));
    QCOMPARE(w.child<QLabel>("Label3")->text(), QString("保存先ファイル名"));

    QCOMPARE(QAccessible::queryAccessibleInterface(w.key(0))->text(QAccessible::Description),
             QString("ド (A, 1)"));
    QCOMPARE(QAccessible::queryAccessibleInterface(w.key(7))->text(QAccessible::Description),
             QString("ド↑ (K, 8)"));
    QAccessibleInterface *display = QAccessible::queryAccessibleInterface(w.text1());
    QCOMPARE(display->text(QAccessible::Name), QString("入力した音符"));
    for (const char *key : {"Space", "Esc", "Ctrl+Z", "Ctrl+Shift+Z"})
        QVERIFY2(display->text(QAccessible::Description).contains(key), key);
}

void InputTest::everyLayoutTakesTheKeysByPlace_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("variant");
    QTest::addColumn<QString>("row");    // how the layout prints the home row's eight keys
    QTest::addColumn<QString>("digits"); // and the number row's
    QTest::newRow("US") << "pc105"
                        << "us"
                        << ""
                        << "ASDFGHJK"
                        << "12345678";
    QTest::newRow("Japanese") << "jp106"
                              << "jp"
                              << ""
                              << "ASDFGHJK"
                              << "12345678";
    QTest::newRow("French") << "pc105"
                            << "fr"
                            << ""
                            << "QSDFGHJK"
                            << "12345678";
    QTest::newRow("Belgian") << "pc105"
                             << "be"
                             << ""
                             << "QSDFGHJK"
                             << "12345678";
    QTest::newRow("German") << "pc105"
                            << "de"
                            << ""
                            << "ASDFGHJK"
                            << "12345678";
    QTest::newRow("Swiss") << "pc105"
                           << "ch"
                           << ""
                           << "ASDFGHJK"
                           << "12345678";
    QTest::newRow("Spanish") << "pc105"
                             << "es"
                             << ""
                             << "ASDFGHJK"
                             << "12345678";
    QTest::newRow("UK") << "pc105"
                        << "gb"
                        << ""
                        << "ASDFGHJK"
                        << "12345678";
    QTest::newRow("US Dvorak") << "pc105"
                               << "us"
                               << "dvorak"
                               << "AOEUIDHT"
                               << "12345678";
    QTest::newRow("Colemak") << "pc105"
                             << "us"
                             << "colemak"
                             << "ARSTDHNE"
                             << "12345678";
    QTest::newRow("Russian") << "pc105"
                             << "ru"
                             << ""
                             << "ФЫВАПРОЛ"
                             << "12345678";
}

// On each layout the home row, the number row and the keypad enter the scale by their
// place, with or without Shift; no other key is a note, even one that prints A or 1; and
// the tool tips name the keys as the layout prints them.
void InputTest::everyLayoutTakesTheKeysByPlace()
{
    QFETCH(QString, model);
    QFETCH(QString, layout);
    QFETCH(QString, variant);
    QFETCH(QString, row);
    QFETCH(QString, digits);
    const Keymap keymap = compile(model, layout, variant);
    QVERIFY(keymap);

    const auto indexOf = [&keymap](xkb_keycode_t code, Qt::KeyboardModifiers modifiers) {
        return NoteKeyIndex(pressOf(keymap.get(), code, modifiers), ScanCodes::XkbKeyCodes);
    };
    for (int i = 0; i < 8; ++i) {
        const NoteKeyPosition &at = NoteKeyPositions[std::size_t(i)];
        for (Qt::KeyboardModifiers shift : {Qt::NoModifier, Qt::ShiftModifier}) {
            QCOMPARE(indexOf(at.row, shift), i);
            QCOMPARE(indexOf(at.digit, shift), i);
            QCOMPARE(indexOf(at.keypad, shift | Qt::KeypadModifier), i);
            QCOMPARE(indexOf(at.keypad, shift), i); // as Qt's Wayland support gives it
        }
        QCOMPARE(indexOf(at.row, Qt::ControlModifier), -1);
    }
    int notes = 0;
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap.get());
         code <= xkb_keymap_max_keycode(keymap.get()); ++code)
        notes += indexOf(code, Qt::NoModifier) >= 0;
    QCOMPARE(notes, 24);

    const NoteKeyNames names = NoteKeyNamesOf(keymap.get(), 0);
    for (int i = 0; i < 8; ++i) {
        const QString caption = captionOf(i);
        QCOMPARE(NoteKeyHint(i, caption, names),
                 QString("%1 (%2, %3)").arg(caption, row[i], digits[i]));
    }
}

QTEST_MAIN(InputTest)
#include "input_test.moc"
