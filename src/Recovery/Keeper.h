#pragma once

// Keeps the document's unsaved melody on disk as it changes, and offers a kept one back at
// the next start. The document only tells of changes and of files written or opened; this
// decides when a copy is needed, and writes it on a thread of its own within a second of a
// change.

#include "KeptMelodies.h"

#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>

class MelodyDocument;
class QWidget;

namespace Recovery {

class CopyWriter;

class Keeper : public QObject {
    Q_OBJECT

public:
    // How long after a change its copy is written at the latest, the write itself aside.
    static constexpr int DelayMs = 400;

    // The folder this user's copies go to, from the environment.
    static std::optional<std::string> DefaultFolder();

    // Keeps the document's melody in folder; its question stands over window. When the
    // folder cannot be made or written, says so in one line on standard error and keeps
    // nothing; the program works as ever. delayMs other than DelayMs is for measuring: 0
    // writes a copy after every change.
    Keeper(MelodyDocument &document, QWidget *window, const std::optional<std::string> &folder,
           int delayMs = DelayMs, QObject *parent = nullptr);
    // Writes what waits to be written: an unsaved melody stays for the next start.
    ~Keeper() override;

    bool keeping() const { return m_writer != nullptr; }
    // Where this window's copy goes, when keeping.
    std::string copyPath() const;

    // When a window that no longer runs left a melody, asks over the window whether to bring
    // it back into the document, and does as the user answers; returns once answered.
    void offer();

    // Writes or removes the copy now, and returns once it is done.
    void flush();

private:
    void keepNow();

    MelodyDocument &m_document;
    QWidget *m_window;
    Store *m_store = nullptr; // owned by the writer
    std::unique_ptr<CopyWriter> m_writer;
    QTimer m_timer;
    std::optional<Melody> m_copied; // what the copy holds, when there is one
};

} // namespace Recovery
