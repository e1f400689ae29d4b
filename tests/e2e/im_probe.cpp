// One focused, editable line edit that reports on stdout what reaches it, one line each:
//   focus          it has the keyboard focus (and its window is active)
//   preedit <text> an input-method event with a composition (an empty one ends it)
//   commit <text>  an input-method event that commits text
//   key <text>     a key that came as a plain key event, so no input method took it
// A test runs it to learn whether an input method is really on before trusting a pass.

#include <QApplication>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include <cstdio>

namespace {

void report(const char *what, const QString &text)
{
    std::printf("%s %s\n", what, text.toUtf8().constData());
    std::fflush(stdout); // the reader waits for each line as it comes
}

class ProbeEdit : public QLineEdit {
protected:
    void focusInEvent(QFocusEvent *event) override
    {
        QLineEdit::focusInEvent(event);
        std::printf("focus\n");
        std::fflush(stdout);
    }

    void inputMethodEvent(QInputMethodEvent *event) override
    {
        // An event may commit one text and start the next composition at once.
        if (!event->commitString().isEmpty())
            report("commit", event->commitString());
        if (!event->preeditString().isEmpty() || event->commitString().isEmpty())
            report("preedit", event->preeditString());
        QLineEdit::inputMethodEvent(event);
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        if (!event->text().isEmpty())
            report("key", event->text());
        QLineEdit::keyPressEvent(event);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    ProbeEdit edit;
    edit.setWindowTitle(QStringLiteral("im_probe"));
    edit.resize(300, 40);
    edit.move(0, 0);
    edit.show();
    // Without a window manager nothing else gives the window the keyboard.
    edit.activateWindow();
    edit.setFocus();
    return QApplication::exec();
}
