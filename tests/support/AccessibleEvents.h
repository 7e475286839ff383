// SPDX-License-Identifier: MIT
#pragma once
// What the program tells screen readers, as Qt's bridge would receive it:
// while one of these lives, accessibility is on and every event is kept
// (type, the object, the child named, the states a state change names).

#include <QAccessible>
#include <QList>
#include <QPointer>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

class AccessibleEvents {
public:
    struct Event {
        QAccessible::Event type;
        QPointer<QObject> object;
        int child;
        QAccessible::State changed;
    };

    AccessibleEvents() {
        Events().clear();
        QAccessible::installUpdateHandler(&Record);
        SetActive(true);
    }
    ~AccessibleEvents() {
        SetActive(false);
        QAccessible::installUpdateHandler(nullptr);
        Events().clear();
    }
    AccessibleEvents(const AccessibleEvents&) = delete;
    AccessibleEvents& operator=(const AccessibleEvents&) = delete;

    const QList<Event>& All() const { return Events(); }
    void Clear() { Events().clear(); }
    // The events of a type about an object (and a child of it, unless -1).
    QList<Event> Of(QAccessible::Event type, const QObject* object, int child = -1) const {
        QList<Event> found;
        for (const Event& e : Events())
            if (e.type == type && e.object == object && (child < 0 || e.child == child))
                found.append(e);
        return found;
    }

private:
    // What a screen reader's arrival does: Qt's widgets then send their
    // events (QAccessible::setActive only tells the observers).
    static void SetActive(bool bActive) {
        if (QPlatformAccessibility* platform = QGuiApplicationPrivate::platformIntegration()->accessibility())
            platform->setActive(bActive);
    }
    static QList<Event>& Events() {
        static QList<Event> events;
        return events;
    }
    static void Record(QAccessibleEvent* e) {
        QAccessible::State changed;
        if (e->type() == QAccessible::StateChanged)
            changed = static_cast<QAccessibleStateChangeEvent*>(e)->changedStates();
        Events().append({e->type(), e->object(), e->child(), changed});
    }
};
