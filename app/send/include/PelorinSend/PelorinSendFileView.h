#pragma once

#include "PelorinSend/PelorinSendFileModel.h"

#include <QWidget>

#include <functional>
#include <memory>

class QGraphicsOpacityEffect;
class QPushButton;
class QVariantAnimation;

// One item of the composer's file grid: the entry's icon, its name below, and for a file a remove
// button in the corner that fades in while the pointer is over the item. The placeholder's icon is
// a button that asks for files. Main thread only.
class PelorinSendFileView : public QWidget {
  Q_OBJECT

 public:
  static constexpr QSize kSize{105, 88};
  static constexpr int kFadeDuration = 250;

  PelorinSendFileView(std::shared_ptr<PelorinSendFileModel> model, std::function<void()> on_remove,
                      std::function<void()> on_icon, QWidget* parent = nullptr);

  const std::shared_ptr<PelorinSendFileModel>& model() const { return model_; }
  bool add_files_placeholder() const { return model_->add_files_placeholder(); }
  QPushButton* remove_button() const { return remove_button_; }
  QPushButton* icon_button() const { return icon_button_; }
  // The remove button's opacity (0 hidden, 1 shown).
  double removeOpacity() const;
  // The icon changed (a thumbnail arrived).
  void iconChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void fadeRemove(double to);

  std::shared_ptr<PelorinSendFileModel> model_;
  QPushButton* icon_button_;
  QPushButton* remove_button_;
  QGraphicsOpacityEffect* remove_opacity_;
  QVariantAnimation* fade_ = nullptr;
};
