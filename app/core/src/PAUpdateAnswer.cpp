#include "PelorinApp/PAUpdateAnswer.h"

#include "PelorinApp/PAAlert.h"

#include <QApplication>
#include <QMessageBox>

namespace PAUpdateAnswer {

QMessageBox* show(const QString& title, const QString& text) {
  // A dialog of the asking window (the settings window), which the window manager keeps above it.
  auto* box =
      new QMessageBox(QMessageBox::Information, title, title, QMessageBox::Ok, QApplication::activeWindow());
  box->setInformativeText(text);
  box->setAttribute(Qt::WA_DeleteOnClose);
  pa_prepareAlert(box);
  box->open();
  return box;
}

}  // namespace PAUpdateAnswer
