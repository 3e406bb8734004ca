// The program's two modal boxes. Both carry the application title as caption and one OK button.
// Tests install a responder that records each box and answers it without a person.
#pragma once

#include <functional>
#include <string>

namespace toolkit {

enum class TBoxKind { Message, Error };

struct TBoxRecord {
    TBoxKind Kind;
    std::string Caption;
    std::string Text;   // as given: a carriage return starts a new line
};

// The caption of every box and the title of the program ("Quillo").
const std::string& ApplicationTitle();
void SetApplicationTitle(const std::string& title);

// Message box: centred on the screen, no icon, one OK; returns when the user closes it.
void ShowMessage(const std::string& text);
// Error box for an error that ended a handler: stop icon, one OK; returns when closed.
void ShowErrorBox(const std::string& text);

// Replaces the boxes with a call of responder (nullptr puts the real boxes back).
void SetBoxResponder(std::function<void(const TBoxRecord&)> responder);

} // namespace toolkit
