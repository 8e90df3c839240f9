#include "Application.h"

// This macro generates the main() routine that launches the app.
START_JUCE_APPLICATION (KelvaneApplication)
