#pragma once

// Drags delivered to a drop target as Qt delivers them: an enter, then a drop when asked.

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QList>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <memory>

namespace drop_target_test {

inline std::unique_ptr<QMimeData> urls(const QList<QUrl>& list) {
  auto data = std::make_unique<QMimeData>();
  data->setUrls(list);
  return data;
}

// Whether the target took the drag (and the drop, when `drop` is set).
inline bool dragOnto(QWidget* target, const QMimeData& data, bool drop) {
  QDragEnterEvent enter(QPoint(32, 32), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                        Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return false;
  if (drop) {
    QDropEvent event(QPointF(32, 32), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
    return event.isAccepted();
  }
  return true;
}

}  // namespace drop_target_test
