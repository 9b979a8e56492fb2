#pragma once

#include <PelorinSend/PelorinSearchRowModel.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <QTextEdit>

#include <memory>
#include <variant>

class PelorinTokenAttachmentCell;
class PelorinTokenField;
class QMimeData;

// One object of the token field's value: a chosen recipient, or a text (the text being typed
// when it is the last object, else an address the field turned into a token).
using PelorinTokenObject = std::variant<PelorinSearchRowModel, QString>;

// How the field shows an object: as a token, or as plain text among the typing.
enum class PelorinTokenStyle { token = 0, plainText = 1 };

// Equality of field objects: row models by destination, texts by text.
bool pelorinTokenObjectsEqual(const PelorinTokenObject& a, const PelorinTokenObject& b);

// What the token field asks of its owner. Main thread.
class PelorinTokenFieldDelegate {
 public:
  // Keys that reach the delegate before the field's own handling.
  enum class EditCommand {
    deleteBackward,
    insertNewline,
    insertTab,
    insertBacktab,
    moveUp,
    moveDown,
    cancelOperation
  };

  virtual ~PelorinTokenFieldDelegate() = default;
  // The objects to insert at `index` (in objects) of those offered.
  virtual QList<PelorinTokenObject> tokenFieldShouldAddObjects(PelorinTokenField* field,
                                                               const QList<PelorinTokenObject>& objects,
                                                               qsizetype index) = 0;
  virtual QString tokenFieldDisplayStringForRepresentedObject(PelorinTokenField* field,
                                                              const PelorinTokenObject& object) = 0;
  virtual PelorinTokenStyle tokenFieldStyleForRepresentedObject(PelorinTokenField* field,
                                                                const PelorinTokenObject& object) = 0;
  virtual bool tokenFieldHasMenuForRepresentedObject(PelorinTokenField* field,
                                                     const PelorinTokenObject& object) = 0;
  // The texts a paste offers (they then go through tokenFieldShouldAddObjects).
  virtual QStringList tokenFieldReadFromPasteboard(PelorinTokenField* field, const QMimeData* pasteboard) = 0;
  // True when the delegate wrote the objects itself; false leaves their display strings.
  virtual bool tokenFieldWriteRepresentedObjects(PelorinTokenField* field,
                                                 const QList<PelorinTokenObject>& objects,
                                                 QMimeData* pasteboard) = 0;
  virtual PelorinTokenAttachmentCell tokenFieldAttachmentCellForRepresentedObject(
      PelorinTokenField* field, const PelorinTokenObject& object) = 0;
  virtual void tokenFieldWillBecomeFirstResponder(PelorinTokenField* field) = 0;
  // True when the delegate handled the key.
  virtual bool tokenFieldDoCommand(PelorinTokenField* field, EditCommand command) = 0;
  // The user changed the value (never sent for setValue).
  virtual void tokenFieldTextDidChange(PelorinTokenField* field) = 0;
};

// A one-line text field that shows represented objects as tokens among the typed text. Each
// token is one object-replacement character of the document, so the caret, the selection,
// input methods and the clipboard are the editor's own and one token is one position.
// Newlines tokenise the pending text, as does losing the focus. Main thread.
class PelorinTokenField : public QTextEdit {
  Q_OBJECT
 public:
  explicit PelorinTokenField(QWidget* parent = nullptr);
  ~PelorinTokenField() override;

  void setTokenDelegate(PelorinTokenFieldDelegate* delegate);

  // The objects in order: each token, and the text runs between them.
  QList<PelorinTokenObject> value() const;
  // Replaces the whole value; sends nothing to the delegate.
  void setValue(const QList<PelorinTokenObject>& value);
  qsizetype objectCount() const;

  // The caret, or the start of the selection, in object units (a token counts one, a text run
  // counts one per character, as the editor's positions do).
  int selectedLocation() const;
  void moveCaretToEnd();

  void setPlaceholder(const QString& text);
  // The height of a line of the field (18 without a token, 26 with one).
  void setLineHeight(int height);

  QSize sizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  QMimeData* createMimeDataFromSelection() const override;
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  struct Private;
  std::unique_ptr<Private> d;
};
