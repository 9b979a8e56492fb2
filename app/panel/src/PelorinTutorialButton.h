#pragma once

class PAHoverButton;
class QWidget;

// The tutorial button of both lists: a hover button titled in Source Sans Pro Semibold 13,
// teal (0, 208, 206), darker (0, 170, 162) under the pointer.
PAHoverButton* makeTutorialButton(QWidget* parent);
// Centres the button below the empty list's placeholder, shown only when asked.
void placeTutorialButtonInList(PAHoverButton* button, int list_width, bool shown);
