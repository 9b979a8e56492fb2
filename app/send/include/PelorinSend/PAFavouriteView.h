#pragma once

#include <platform/NotificationCenter.h>

#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>

class PAFavouriteView;
class PelorinLinkShortcutView;
class PelorinUser;

// What a person target tells its container. Main thread.
class PAFavouriteViewProtocol {
 public:
  virtual ~PAFavouriteViewProtocol() = default;
  virtual void favouriteView(PAFavouriteView* view, const QStringList& files) = 0;  // gotFiles:
  virtual void favouriteViewGotDragEnter(PAFavouriteView* view) = 0;
  virtual void favouriteViewGotDragExit(PAFavouriteView* view) = 0;
};

// What the link target tells its container. Main thread.
class PelorinLinkShortcutViewProtocol {
 public:
  virtual ~PelorinLinkShortcutViewProtocol() = default;
  virtual void linkView(PelorinLinkShortcutView* view, const QStringList& files) = 0;  // gotFiles:
  virtual void linkViewGotDragEnter(PelorinLinkShortcutView* view) = 0;
  virtual void linkViewGotDragExit(PelorinLinkShortcutView* view) = 0;
};

// The white name with its black outline and shadow, drawn centred on the bottom edge of `rect`.
void pa_drawTargetName(class QPainter& painter, const QRectF& rect, const QString& name, const QFont& font);
// Bold 13, or regular 11 when the name does not fit `width`.
QFont pa_targetNameFont(const QString& name, double width);

// A target of the favourites overlay: it takes drags of local files. It says when such a drag
// enters and leaves it, shows itself hovered meanwhile, and hands a drop's files on. Main thread
// only.
class PAFavouritesTargetView : public QWidget {
  Q_OBJECT

 public:
  // Whether a drag of local files is over the target.
  bool hovering() const { return hovering_; }

 protected:
  using QWidget::QWidget;

  virtual void targetEntered() = 0;
  virtual void targetLeft() = 0;
  virtual void targetGotFiles(const QStringList& files) = 0;
  // The hovered look changed; the target is repainted after this.
  virtual void hoverChanged() {}

  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void setHovering(bool hovering);

  bool hovering_ = false;
};

// One person of the favourites overlay: the round avatar with a white ring (opaque while a drag
// hovers it) and the first name below; files dropped on it go to the container. The avatar is
// replaced when the framework announces a new one for the person. Main thread only.
class PAFavouriteView : public PAFavouritesTargetView {
  Q_OBJECT

 public:
  PAFavouriteView(const QRect& frame, PAFavouriteViewProtocol* delegate, std::shared_ptr<PelorinUser> user,
                  QWidget* parent = nullptr);

  const std::shared_ptr<PelorinUser>& user() const { return user_; }
  double avatar_diameter() const { return width() - 15.0; }
  const QString& name() const { return name_; }
  // The first word of the full name, or the whole name when that word has 2 characters or fewer.
  static QString shortName(const QString& full_name);
  void avatarReceived(const platform::Notification& notification);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void targetEntered() override;
  void targetLeft() override;
  void targetGotFiles(const QStringList& files) override;
  void hoverChanged() override;

 private:
  void rebuildImage();

  PAFavouriteViewProtocol* delegate_;
  std::shared_ptr<PelorinUser> user_;
  QImage avatar_;
  QImage current_image_;
  QString name_;
  QFont name_font_;
  platform::NotificationObserver avatar_observer_;
};

// The "Link" target of the favourites overlay: a grey disc with the upload image, a white ring
// (opaque while a drag hovers it) and the label "Link". Main thread only.
class PelorinLinkShortcutView : public PAFavouritesTargetView {
  Q_OBJECT

 public:
  PelorinLinkShortcutView(const QRect& frame, PelorinLinkShortcutViewProtocol* delegate,
                          QWidget* parent = nullptr);

  double link_image_diameter() const { return width() - 20.0; }
  // The normal and hover images, made once and shared by every link target.
  static const QImage& normalImage();
  static const QImage& hoverImage();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void targetEntered() override;
  void targetLeft() override;
  void targetGotFiles(const QStringList& files) override;

 private:
  PelorinLinkShortcutViewProtocol* delegate_;
};
