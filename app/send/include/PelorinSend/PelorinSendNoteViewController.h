#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class PelorinSendNoteViewController;
class QLabel;

// What the note tells the composer. Main thread.
class PelorinSendNoteViewProtocol {
 public:
  virtual ~PelorinSendNoteViewProtocol() = default;
  // Tab or Shift-Tab in the note.
  virtual void noteViewWantsLoseFocus(PelorinSendNoteViewController* note) = 0;
  virtual void noteViewGotFocus(PelorinSendNoteViewController* note) = 0;
  // Paths dropped or pasted into the note (absolute paths of existing files and folders).
  virtual void noteView(PelorinSendNoteViewController* note, const QStringList& files) = 0;
};

// The note's one-line field: Tab and Shift-Tab, Return and the focus go to the controller first; a
// drop of local files goes to the controller as files rather than as text.
class PelorinSendNoteField : public QLineEdit {
  Q_OBJECT

 public:
  explicit PelorinSendNoteField(QWidget* parent = nullptr);

 signals:
  void gotFocus();
  void lostFocus();
  void wantsLoseFocus();
  void filesDropped(const QStringList& files);

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
};

// The optional note of the composer: a one-line field of at most 100 characters with a counter of
// the characters left, shown while the field is edited. Paths dropped or pasted into it become
// files of the composer. Main thread only.
class PelorinSendNoteViewController : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kNoteLimit = 100;

  // The composer is not owned and outlives the note.
  explicit PelorinSendNoteViewController(PelorinSendNoteViewProtocol* delegate, QWidget* parent = nullptr);

  QWidget* view() { return this; }
  QString note() const;
  PelorinSendNoteField* note_field() const { return note_field_; }
  QLabel* characters_label() const { return characters_label_; }

  // The text cut to `limit` UTF-16 units, never between the two halves of a surrogate pair.
  static QString cutToLimit(const QString& text, int limit = kNoteLimit);
  // What an edit turning `before` into `after` inserted: the middle of `after` between the parts
  // the two share at their start and end.
  static QString insertedText(const QString& before, const QString& after);
  // The files named by pasted text: its lines that are absolute paths of existing files or folders
  // or file URIs of them (empty lines and carriage returns skipped); empty unless the first line
  // names one.
  static QStringList filesInText(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void textChanged();
  void showCounter(int left);

  PelorinSendNoteViewProtocol* delegate_;
  PelorinSendNoteField* note_field_;
  QLabel* characters_label_;
  QString last_note_;
};
