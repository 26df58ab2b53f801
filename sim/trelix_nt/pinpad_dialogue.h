// The stand-in bank library's dialogue with its pinpad, for the payment demonstration and the
// tests of the whole chain.
//
// When the environment variable TRELIX_SIM_PINPAD_PORT names a serial device (the payment
// application's end of a virtual pair), each payment function (a text, then an answer record:
// _card_authorize and its variants) holds the exchange of sim/pinpad_exchange.h with the pinpad
// on that port before it returns, and fills the record from the last answer:
//   RCode     the pinpad's answer code;
//   AMessage  its message, in Windows-1251 as it came;
//   AuthCode  the authorisation code, in the records that have the field;
//   Check     a receipt in Windows-1251 with the amount, both codes and the message (a text of
//             its own from malloc; a text the record held before is released with free).
// A failure leaves RCode empty and a message of its own in AMessage. The function's result is a
// PinPadResult. Read at every call:
//   TRELIX_SIM_ROUNDS      requests in a payment, 1 to 255 (default 12)
//   TRELIX_SIM_TIMEOUT_MS  how long each answer may take, in milliseconds (default 5000); a
//                          pinpad that thinks (KOVREL_SIM_PINPAD_THINK, sim/pinpad_think.h)
//                          needs more than its longest think time here
// Without TRELIX_SIM_PINPAD_PORT the functions behave as the rest of the stand-in says.
#ifndef PINPAD_DIALOGUE_H
#define PINPAD_DIALOGUE_H

#include "trelix_nt.h"

enum PinPadResult {
    PinPadApproved = 0,
    PinPadDeclined = 1,  // the pinpad answered with a code other than "00"
    PinPadUnavailable = 2,  // the port did not open
    PinPadTimeout = 3,  // an answer did not come whole within the time-out
    PinPadExchangeError = 4  // a frame failed its check, was out of sequence or not the answer
                             // asked for, or the pinpad rejected a request
};

#ifdef _WIN32
// The dialogue is written for POSIX serial devices only.
inline bool pinPadPayment(const char*, auth_answer*, char*, int*) { return false; }
#else
// Runs the dialogue when TRELIX_SIM_PINPAD_PORT is set: fills `answer` and `authCode` (7 bytes,
// or null), stores the PinPadResult in `result` and returns true. Returns false otherwise.
bool pinPadPayment(const char* track2, auth_answer* answer, char* authCode, int* result);
#endif

namespace trelix_sim {

// The auth_answer at the start of every answer record.
inline auth_answer* answerPart(auth_answer* record) { return record; }
template <typename Record> auto answerPart(Record* record) -> decltype(&record->auth_answ)
{
    return &record->auth_answ;
}
template <typename Record> auto answerPart(Record* record) -> decltype(&record->ans) { return &record->ans; }

template <typename Record> auto authCodeField(Record* record, int) -> decltype(&record->AuthCode[0])
{
    return record->AuthCode;
}
template <typename Record> char* authCodeField(Record*, long) { return nullptr; }

// A call of the bank library: a payment function talks to the pinpad, any other call does not.
template <typename... Args> bool paymentDialogue(int&, Args...) { return false; }

template <typename Record, typename... Rest>
auto paymentDialogue(int& result, char* track2, Record* record, Rest...) -> decltype(answerPart(record), bool())
{
    return record && pinPadPayment(track2, answerPart(record), authCodeField(record, 0), &result);
}

}  // namespace trelix_sim

#endif
