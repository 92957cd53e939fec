#pragma once

class QApplication;
class QWidget;

namespace sub {

// What the console sets up once before its first window: the fonts its forms name, Qt's
// Chinese texts for the standard buttons, and its icon.
void setUpApplication(QApplication& app);

// The forms name three fonts at fixed sizes of 15.75 and 8.25 points, which a form file
// (whole points only) cannot hold; this gives each widget of `form` that sets one of those
// fonts its exact size.
void applyFormFontSizes(QWidget& form);

} // namespace sub
