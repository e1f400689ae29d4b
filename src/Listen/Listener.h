#pragma once

// Listening: 「聴き取り」 (Ctrl+L) starts it and shows its panel; Ctrl+L again, 「停止」, Esc,
// 「クリア」, opening a file and the end of the window stop it. Each note sung is entered
// through the document as its key would be, and never sounded; while the program itself
// sounds, nothing heard is entered. The window only wires it.

#include "KeyMapper.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ListenPanel;
class MelodyDocument;
class QAction;
class QWidget;
class Sound;

namespace Listen {
class Capture;
struct HeardNote;
struct Reading;
} // namespace Listen

class Listener : public QObject {
    Q_OBJECT

public:
    // With no sound, nothing the program plays need be kept out.
    Listener(MelodyDocument &document, Sound *sound, QWidget *window);
    ~Listener() override;

    // 「聴き取り」, checked while listening, with its key; for menus and windows to hold.
    QAction *action() const { return m_action; }
    bool isListening() const { return m_listening; }
    // The panel, made on first use.
    ListenPanel *panel();

    void start();
    void stop();
    // A key's note sounds for this many ticks of the melody's length: what is heard until
    // it has died away is the program's.
    void keySounded(std::uint8_t lengthTicks);

signals:
    // A note heard was entered at index.
    void entered(int index);

private:
    void heard(const std::vector<Listen::HeardNote> &notes, const Listen::Reading &reading);
    void failed(const QString &why);
    void followDocument(int position, int removed, int inserted);
    void updateQuiet();

    MelodyDocument &m_document;
    Sound *m_sound;
    QWidget *m_window;
    QAction *m_action;
    ListenPanel *m_panel = nullptr;
    std::unique_ptr<Listen::Capture> m_capture;
    Listen::KeyMapper m_mapper;
    bool m_listening = false;
    int m_countAtStart = 0;
    QTimer m_quietEnds;
    int m_generation = 0; // what arrives from an earlier capture is dropped
};
