// A stand-in for the bank library trelix_nt: every function records its call (name, arguments,
// copies of the texts and records it was given), applies the fills a test set, and returns the
// result a test set. Test equipment only; one thread at a time. With a pinpad set, the payment
// functions talk to it instead (pinpad_dialogue.h).
#include "pinpad_dialogue.h"
#include "trelix_nt.h"
#include "trelix_sim.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// One argument as it arrived. For a number, `value` is all there is; for a text or a record it is
// the address, and `bytes` holds a copy of the contents, so that later writes to the caller's
// memory do not change the history.
struct Argument {
    char kind;
    uint32_t value;
    // Set only for a null handle, text or record; a number 0 is not null.
    bool null;
    std::string bytes;
};

struct Call {
    std::string function;
    std::vector<Argument> arguments;
};

struct Fill {
    int argument;
    int offset;
    std::string bytes;
};

std::vector<Call> calls;
std::map<std::string, uint32_t> results;
// One function may have several fills. Equal keys stay in the order they were added, so where two
// fills overlap the later one wins.
std::multimap<std::string, Fill> fills;
bool scribble = false;
int writeRoom = 0;

// Keeps the low 32 bits of the pointer. writeToTheLimit() and called() turn the value back into a
// pointer and write through it, which reaches the same memory only where addresses fit in 32 bits.
uint32_t address(const void* pointer)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

Argument argument(int value) { return {'i', static_cast<uint32_t>(value), false, {}}; }
Argument argument(uint32_t value) { return {'u', value, false, {}}; }
Argument argument(HWND handle) { return {'h', address(handle), handle == nullptr, {}}; }

Argument argument(char* text)
{
    Argument a{'t', address(text), text == nullptr, {}};
    if (text) {
        // The copy comes first, so the history keeps the caller's text. Only the characters before
        // the zero byte are overwritten: "1234" becomes "####" and still ends where it did.
        a.bytes = text;
        if (scribble)
            std::memset(text, '#', a.bytes.size());
    }
    return a;
}

// Takes the pointers that have no overload of their own; char* and HWND prefer the plain functions
// above. The copy is shallow: a pointer inside the record is kept as an address, without the text
// it leads to.
template <typename Record>
Argument argument(Record* record)
{
    Argument a{'r', address(record), record == nullptr, {}};
    if (record)
        a.bytes.assign(reinterpret_cast<const char*>(record), sizeof(Record));
    return a;
}

// Fills each text of the call to the limit of its buffer (trelixSimSetWriteRoom).
void writeToTheLimit(Call& call)
{
    // _ctxGetString brings its own buffer size as argument 3; for it `writeRoom` only switches
    // this step on.
    const int room = call.function == "_ctxGetString" ? static_cast<int>(call.arguments.at(3).value) : writeRoom;
    for (Argument& a : call.arguments) {
        if (a.kind != 't' || a.null || room <= 0)
            continue;
        char* text = reinterpret_cast<char*>(static_cast<uintptr_t>(a.value));
        // Replaces the copy that argument() took up to the zero byte with all `room` bytes, so
        // each text buffer of the call must really be that long. With a room of 5 the caller then
        // finds four '#' bytes and a zero byte.
        a.bytes.assign(text, room);
        std::memset(text, '#', room - 1);
        text[room - 1] = 0;
    }
}

// The common path of the bank functions: copy the arguments, write the texts to their limit, apply
// the fills, record the call, then take the result from the pinpad dialogue or from the test. The
// copies are made in argument order, since a braced list is evaluated from left to right.
template <typename Result, typename... Args>
Result called(const char* function, Args... args)
{
    Call call{function, {argument(args)...}};
    if (writeRoom)
        writeToTheLimit(call);
    auto range = fills.equal_range(function);
    for (auto it = range.first; it != range.second; ++it) {
        const Fill& fill = it->second;
        // An index beyond the call's arguments makes at() throw std::out_of_range, before the call
        // is recorded.
        const Argument& target = call.arguments.at(fill.argument);
        // A fill aimed at a number, a text or a null record is passed over. The offset plus the
        // fill's length must stay inside the record, whose size is not known here.
        if (target.kind == 'r' && !target.null)
            std::memcpy(reinterpret_cast<char*>(static_cast<uintptr_t>(target.value)) + fill.offset,
                        fill.bytes.data(), fill.bytes.size());
    }
    // The call is in the history before the dialogue starts, with its records as they were before
    // the fills.
    calls.push_back(call);
    // The overload is chosen by the argument types: a text followed by an answer record leads to
    // the pinpad, other signatures to the version that returns false. When a dialogue was held,
    // its result takes the place of the one a test set. It works on the texts and the record as
    // the steps above left them.
    if (int paid = 0; trelix_sim::paymentDialogue(paid, args...))
        return static_cast<Result>(paid);
    auto result = results.find(function);
    return static_cast<Result>(result == results.end() ? 0 : result->second);
}

}  // namespace

extern "C" {

void trelixSimReset(void)
{
    calls.clear();
    results.clear();
    fills.clear();
    scribble = false;
    writeRoom = 0;
}

// `function` is the exported name with its leading underscore, such as "_GetVer", because called()
// looks it up by __func__.
void trelixSimSetResult(const char* function, uint32_t result) { results[function] = result; }

void trelixSimSetScribble(int on) { scribble = on != 0; }

void trelixSimSetWriteRoom(int bytes) { writeRoom = bytes; }

void trelixSimAddFill(const char* function, int argument, int offset, const void* bytes, int size)
{
    // The bytes are copied by length, so the caller may release its own, and zero bytes among them
    // are kept.
    fills.insert({function, {argument, offset, std::string(static_cast<const char*>(bytes), size)}});
}

int trelixSimCallCount(void) { return static_cast<int>(calls.size()); }

// The text belongs to the history: do not keep the pointer past the next recorded call or
// trelixSimReset(). A call number out of range throws std::out_of_range.
const char* trelixSimCallFunction(int call) { return calls.at(call).function.c_str(); }

int trelixSimArgumentCount(int call) { return static_cast<int>(calls.at(call).arguments.size()); }

char trelixSimArgumentKind(int call, int argument) { return calls.at(call).arguments.at(argument).kind; }

uint32_t trelixSimArgumentValue(int call, int argument) { return calls.at(call).arguments.at(argument).value; }

int trelixSimArgumentBytes(int call, int argument, void* bytes, int size)
{
    const Argument& a = calls.at(call).arguments.at(argument);
    // A null handle gives -1 as well; a number has no bytes and gives 0.
    if (a.null)
        return -1;
    // `size` is tested while it is still signed, since a negative one would become a huge size_t.
    // With null `bytes` the call only asks for the length.
    if (bytes && size > 0)
        std::memcpy(bytes, a.bytes.data(), std::min<size_t>(a.bytes.size(), size));
    return static_cast<int>(a.bytes.size());
}

// The bank library's functions.
int _card_authorize(char* a1, auth_answer* a2) { return called<int>(__func__, a1, a2); }
// __func__ is the key for results and fills and the name in the history, so the function must keep
// its exported name. The record's type sets how many bytes are copied and, through answerPart(),
// where the auth_answer lies.
int _card_authorize2(char* a1, auth_answer2* a2) { return called<int>(__func__, a1, a2); }
int _card_authorize3(char* a1, auth_answer3* a2) { return called<int>(__func__, a1, a2); }
int _card_authorize4(char* a1, auth_answer4* a2) { return called<int>(__func__, a1, a2); }
int _card_authorize5(char* a1, auth_answer5* a2) { return called<int>(__func__, a1, a2); }
int _card_authorize6(char* a1, auth_answer6* a2) { return called<int>(__func__, a1, a2); }
int _card_authorize7(char* a1, auth_answer7* a2) { return called<int>(__func__, a1, a2); }
int _card_authorize8(char* a1, auth_answer8* a2) { return called<int>(__func__, a1, a2); }
int _card_authorize9(char* a1, auth_answer9* a2) { return called<int>(__func__, a1, a2); }
int _card_authorize10(char* a1, auth_answer10* a2) { return called<int>(__func__, a1, a2); }
int _card_authorize11(char* a1, auth_answer11* a2) { return called<int>(__func__, a1, a2); }
int _card_authorize12(char* a1, auth_answer12* a2) { return called<int>(__func__, a1, a2); }
int _card_authorize13(char* a1, auth_answer13* a2) { return called<int>(__func__, a1, a2); }
int _card_authorize6_ext(char* a1, auth_answer6* a2, payment_info_item* a3) { return called<int>(__func__, a1, a2, a3); }
// A text and then an answer record, so this call holds the whole dialogue too; the last two
// arguments are recorded but take no part in it.
int _card_complete_multi_auth8(char* a1, auth_answer8* a2, preauth_rec* a3, int a4) { return called<int>(__func__, a1, a2, a3, a4); }
int _card_authorize14(char* a1, auth_answer14* a2, payment_info_item* a3) { return called<int>(__func__, a1, a2, a3); }
int _card_authorize15(char* a1, auth_answer14* a2, payment_info_item* a3, int a4, int a5) { return called<int>(__func__, a1, a2, a3, a4, a5); }
int _GetTerminalID(char* a1) { return called<int>(__func__, a1); }
int _SetConfigData(char* a1) { return called<int>(__func__, a1); }
int _ReadTrack2(char* a1) { return called<int>(__func__, a1); }
// The record comes first, with no text before it, so no dialogue is held even with a pinpad set;
// the fills and the set result apply.
int _ServiceMenu(auth_answer* a1) { return called<int>(__func__, a1); }
int _close_day(auth_answer* a1) { return called<int>(__func__, a1); }
int _get_statistics(auth_answer* a1) { return called<int>(__func__, a1); }
int _close_day_info(auth_answer* a1, char* a2) { return called<int>(__func__, a1, a2); }
uint32_t _GetVer(void) { return called<uint32_t>(__func__); }
int _EnableReader(HWND a1, uint32_t a2) { return called<int>(__func__, a1, a2); }
int _SuspendTrx(uint32_t a1, char* a2) { return called<int>(__func__, a1, a2); }
int _CommitTrx(uint32_t a1, char* a2) { return called<int>(__func__, a1, a2); }
int _RollbackTrx(uint32_t a1, char* a2) { return called<int>(__func__, a1, a2); }
int _AddMerchantCheque(uint32_t a1, char* a2) { return called<int>(__func__, a1, a2); }
int _ReadCard(char* a1, char* a2) { return called<int>(__func__, a1, a2); }
int _ReadCardTM(char* a1, char* a2) { return called<int>(__func__, a1, a2); }
int _ReadTolmcard(char* a1, char* a2) { return called<int>(__func__, a1, a2); }
int _ReadCardFull(char* a1, char* a2) { return called<int>(__func__, a1, a2); }
int _ReadCardWithType(char* a1, char* a2, uint32_t a3, uint32_t a4) { return called<int>(__func__, a1, a2, a3, a4); }
int _ReadMaskedCardWithType(char* a1, char* a2, uint32_t a3, uint32_t a4) { return called<int>(__func__, a1, a2, a3, a4); }
int _ReadCardTrack3(char* a1, char* a2, char* a3) { return called<int>(__func__, a1, a2, a3); }
int _ReadCardAndName(char* a1, char* a2, char* a3) { return called<int>(__func__, a1, a2, a3); }
int _AskCardHolderAbout(char* a1, char* a2, uint32_t a3) { return called<int>(__func__, a1, a2, a3); }
int _ReadCardContext(int a1) { return called<int>(__func__, a1); }
int _ctxFree(int a1) { return called<int>(__func__, a1); }
int _ctxClear(int a1) { return called<int>(__func__, a1); }
int _SetGUIHandles(int a1, int a2) { return called<int>(__func__, a1, a2); }
int _ctxSetString(int a1, int a2, char* a3) { return called<int>(__func__, a1, a2, a3); }
int _ctxSetInt(int a1, int a2, int a3) { return called<int>(__func__, a1, a2, a3); }
// The size must stay the fourth argument, since writeToTheLimit() reads it at index 3.
int _ctxGetString(int a1, int a2, char* a3, int a4) { return called<int>(__func__, a1, a2, a3, a4); }
// The last argument is recorded as a plain number of kind 'u'; neither a fill nor the write room
// writes through it.
int _ctxGetInt(int a1, int a2, uint32_t a3) { return called<int>(__func__, a1, a2, a3); }
int _ctxGetBinary(int a1, int a2, uint32_t a3, uint32_t a4, int a5) { return called<int>(__func__, a1, a2, a3, a4, a5); }
// Keeps the low 8 bits of the set result: 0x1FF comes back as 0xFF.
uint8_t _TestHardware(void) { return called<uint8_t>(__func__); }
int _Done(void) { return called<int>(__func__); }
int _DisableReader(void) { return called<int>(__func__); }
int _TestPinpad(void) { return called<int>(__func__); }
int _AbortTransaction(void) { return called<int>(__func__); }
int _EjectCard(void) { return called<int>(__func__); }
int _CaptureCard(void) { return called<int>(__func__); }
int _TestCard(void) { return called<int>(__func__); }
int _OpenKeyboard(void) { return called<int>(__func__); }
int _CloseKeyboard(void) { return called<int>(__func__); }
int _ReadKeyboard(void) { return called<int>(__func__); }
int _TrelixCloseReader(void) { return called<int>(__func__); }
// Gives 0 until a test sets a result, so a test that needs a non-zero context sets one first.
int _ctxAlloc(void) { return called<int>(__func__); }

}  // extern "C"
