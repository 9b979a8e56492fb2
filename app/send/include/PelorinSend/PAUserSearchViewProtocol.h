#pragma once

class PAUserSearchViewController;

// What the recipient area tells the composer that owns it. Main thread.
class PAUserSearchViewProtocol {
 public:
  virtual ~PAUserSearchViewProtocol() = default;
  // searchView:changedToHeight: the area needs this height (the box alone, or the box and the
  // visible results).
  virtual void searchView(PAUserSearchViewController* controller, double height) = 0;
  // The recipients changed.
  virtual void searchViewInputsChanged(PAUserSearchViewController* controller) = 0;
  // Tab or Shift-Tab was pressed in the field.
  virtual void searchViewWantsLoseFocus(PAUserSearchViewController* controller) = 0;
  // Escape was pressed: true lets the area collapse its results, false means the composer
  // handled it.
  virtual bool searchViewGotEscapePressedShrink(PAUserSearchViewController* controller) = 0;
  // Declared for composers that want it; the recipient area never sends it.
  virtual void searchViewGotWantsSend(PAUserSearchViewController*) {}
};
