#pragma once

// Makes a group of option buttons one stop of the Tab order, at the chosen option, as
// other toolkits and browsers do: Tab and Shift+Tab into the group land on the chosen
// option, Tab and Shift+Tab in it leave the group, and the arrow keys move within it.
// The Tab order itself stays as it is.

#include <QObject>

#include <span>
#include <vector>

class QRadioButton;
class QWidget;

class LengthGroupFocus : public QObject {
    Q_OBJECT

public:
    LengthGroupFocus(std::span<QRadioButton *const> group, QObject *parent);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool contains(const QObject *widget) const;
    QRadioButton *chosen() const;
    QWidget *beyondGroup(QWidget *from, bool forward) const;

    std::vector<QRadioButton *> m_group;
    bool m_focusWasInGroup = false;
};
