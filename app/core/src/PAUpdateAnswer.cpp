#include "PelorinApp/PAUpdateAnswer.h"

#include "PelorinApp/PAAlertTitle.h"

#include <QApplication>
#include <QMessageBox>

namespace PAUpdateAnswer {

QMessageBox* show(const QString& title, const QString& text) {
  // A window of its own would open under the settings window, which stays above ordinary windows,
  // and take the focus out of sight: a dialog of the asking window is stacked above it.
  auto* box =
      new QMessageBox(QMessageBox::Information, title, title, QMessageBox::Ok, QApplication::activeWindow());
  box->setInformativeText(text);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowFlag(Qt::WindowStaysOnTopHint);
  pa_fitAlertTitle(box);
  box->open();
  return box;
}

}  // namespace PAUpdateAnswer
