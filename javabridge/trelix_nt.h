// The bank payment library trelix_nt (trelix_nt.dll, libtrelix_nt.so): its records, constants
// and functions. The bank builds its library against these declarations, so
// they must fit it byte for byte: exact names, C calling convention, byte-packed records with
// 4-byte addresses (the library is 32-bit).
#ifndef TRELIX_NT_H
#define TRELIX_NT_H

#include <stdint.h>

#ifdef _WIN32
#include <windows.h>
// On 32-bit x86 the caller removes the arguments from the stack under this convention; declaring a
// function with another one, such as __stdcall, would leave the stack pointer off after each call.
#define TRELIX_CDECL __cdecl
#else
// Pointer-sized window handle, declared as Windows does.
typedef struct HWND__* HWND;
#define TRELIX_CDECL
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Operation and parameter codes.
enum {
    OP_PURCHASE = 1,
    OP_CASH = 2,
    OP_RETURN = 3,
    OP_BALANCE = 4,
    // Values are written out because the sequence has gaps (5 is not used here), so a new code
    // must get its own number and never rely on counting on from its neighbour.
    OP_FUNDS = 6,
    OP_ADD_AUTH = 42,
    OP_CANC_AUTH = 43,
    OP_PREAUTH = 51,
    OP_COMPLETION = 52,
    OP_CASHIN = 53,
    OP_CASHIN_COMP = 54,
    OP_TRELIX_START = 55,
    OP_TRELIX_STATUS = 56,
    OP_TRELIX_STOP = 57,
    OP_SETPIN = 58,
    OP_CHANGEPIN = 59,
    // The PAR_ codes reuse numbers of the OP_ codes in the same enumeration: PAR_LLT_ID and
    // OP_PURCHASE are both 1, so the compiler cannot notice one passed in place of the other.
    PAR_LLT_ID = 1,
    PAR_PAN = 2,
    PAR_HASH = 3,
    PAR_CARD_TYPE = 4,
    PAR_OWN_CARD = 5
};

#pragma pack(push, 1)

// Common head of the numbered answer records, 35 bytes when packed: 4 + 4 + 3 + 16 + 4 + 4. A
// field added or resized here moves everything behind it in those records.
struct auth_answer {
    int32_t TType;
    uint32_t Amount;
    char RCode[3];
    char AMessage[16];
    // Packing puts this at offset 27, off a 4-byte boundary. Access it through the record: an
    // int32_t pointer taken to it is misaligned, which some processors do not accept.
    int32_t CType;
    // Takes 4 bytes only in a 32-bit build; with 8-byte pointers the record would grow from 35 to
    // 39 bytes and shift every field that follows it in the larger records.
    char* Check;  // 0, or zero-terminated text elsewhere in memory
};

struct auth_answer2 {
    struct auth_answer auth_answ;
    char AuthCode[7];
};

struct auth_answer3 {
    struct auth_answer auth_answ;
    char AuthCode[7];
    char CardID[25];
};

struct auth_answer4 {
    struct auth_answer auth_answ;
    char AuthCode[7];
    char CardID[25];
    int32_t ErrorCode;
    char TransDate[20];
    int32_t TransNumber;
};

// RRN comes before AuthCode here, at offsets 35 and 48, while the other extended records have
// AuthCode at 35. This one cannot be read through their layout.
struct auth_answer5 {
    struct auth_answer auth_answ;
    char RRN[13];
    char AuthCode[7];
};

struct auth_answer6 {
    struct auth_answer auth_answ;
    char AuthCode[7];
    char CardID[25];
    int32_t ErrorCode;
    char TransDate[20];
    int32_t TransNumber;
    char RRN[13];
};

// After CardID the layouts part: offset 67 holds TolmOwnCard here and in auth_answer9, but
// ErrorCode in auth_answer4, so a higher number does not mean a superset of the lower ones.
struct auth_answer7 {
    struct auth_answer auth_answ;
    char AuthCode[7];
    char CardID[25];
    int32_t TolmOwnCard;
};

struct auth_answer8 {
    struct auth_answer auth_answ;
    char AuthCode[7];
    char CardID[25];
    int32_t ErrorCode;
    char TransDate[20];
    int32_t TransNumber;
    char RRN[13];
    char EncryptedData[65];
};

struct auth_answer9 {
    struct auth_answer ans;
    char AuthCode[7];
    char CardID[25];
    int32_t TolmOwnCard;
    char Hash[41];
};

// Matches auth_answer4 for its first 95 bytes, then has TolmOwnCard where auth_answer6 has RRN.
// Records 11 to 14 each extend this one at the end.
struct auth_answer10 {
    struct auth_answer ans;
    char AuthCode[7];
    char CardID[25];
    int32_t ErrorCode;
    char TransDate[20];
    int32_t TransNumber;
    int32_t TolmOwnCard;
    char Hash[41];
};

struct auth_answer11 {
    struct auth_answer ans;
    char AuthCode[7];
    char CardID[25];
    int32_t ErrorCode;
    char TransDate[20];
    int32_t TransNumber;
    int32_t TolmOwnCard;
    char Hash[41];
    char Track3[104];
    uint32_t RequestID;
};

struct auth_answer12 {
    struct auth_answer ans;
    char AuthCode[7];
    char CardID[25];
    int32_t ErrorCode;
    char TransDate[20];
    int32_t TransNumber;
    int32_t TolmOwnCard;
    char Hash[41];
    char Track3[104];
    uint32_t RequestID;
    uint32_t Department;
    char RRN[13];
};

// The first 265 bytes are exactly auth_answer12; the new fields start there and bring the record
// to 464 bytes.
struct auth_answer13 {
    struct auth_answer ans;
    char AuthCode[7];
    char CardID[25];
    int32_t ErrorCode;
    char TransDate[20];
    int32_t TransNumber;
    int32_t TolmOwnCard;
    char Hash[41];
    char Track3[104];
    uint32_t RequestID;
    uint32_t Department;
    char RRN[13];
    uint32_t CurrencyCode;
    char CardEntryMode;
    char CardName[33];
    char AID[33];
    char FullErrorText[128];
};

// Repeats auth_answer13 and appends the goods fields from offset 464, for 522 bytes in all. A
// change to the shared part must be made in both records.
struct auth_answer14 {
    struct auth_answer ans;
    char AuthCode[7];
    char CardID[25];
    int32_t ErrorCode;
    char TransDate[20];
    int32_t TransNumber;
    int32_t TolmOwnCard;
    char Hash[41];
    char Track3[104];
    uint32_t RequestID;
    uint32_t Department;
    char RRN[13];
    uint32_t CurrencyCode;
    char CardEntryMode;
    char CardName[33];
    char AID[33];
    char FullErrorText[128];
    uint32_t GoodsPrice;
    uint32_t GoodsVolume;
    char GoodsCode[25];
    char GoodsName[25];
};

// 24 bytes packed (4 + 13 + 5 + 2), which is also the step between neighbours in an array: the
// third record starts at byte 48.
struct preauth_rec {
    uint32_t Amount;
    char RRN[13];
    char Last4Digits[5];
    uint16_t ErrorCode;
};

struct payment_info_item {
    uint32_t dwTag;
    char Value[128];
    uint8_t Flags;
    // Lies at offset 133, right after the single Flags byte, and makes the item 137 bytes long
    // with 4-byte addresses.
    struct payment_info_item* pNextItem;  // the bank's chain; never followed by the bridge
};

#pragma pack(pop)

// Texts are zero-terminated bytes, valid only during the call; the library may write into them.
int TRELIX_CDECL _card_authorize(char* track2, struct auth_answer* answer);
// Functions 2 to 13 each take the record of their own number. A shorter one gives the library too
// little room: auth_answer is 35 bytes where auth_answer2 needs 42.
int TRELIX_CDECL _card_authorize2(char* track2, struct auth_answer2* answer);
int TRELIX_CDECL _card_authorize3(char* track2, struct auth_answer3* answer);
int TRELIX_CDECL _card_authorize4(char* track2, struct auth_answer4* answer);
int TRELIX_CDECL _card_authorize5(char* track2, struct auth_answer5* answer);
int TRELIX_CDECL _card_authorize6(char* track2, struct auth_answer6* answer);
int TRELIX_CDECL _card_authorize7(char* track2, struct auth_answer7* answer);
int TRELIX_CDECL _card_authorize8(char* track2, struct auth_answer8* answer);
int TRELIX_CDECL _card_authorize9(char* track2, struct auth_answer9* answer);
int TRELIX_CDECL _card_authorize10(char* track2, struct auth_answer10* answer);
int TRELIX_CDECL _card_authorize11(char* track2, struct auth_answer11* answer);
int TRELIX_CDECL _card_authorize12(char* track2, struct auth_answer12* answer);
int TRELIX_CDECL _card_authorize13(char* track2, struct auth_answer13* answer);
int TRELIX_CDECL _card_authorize6_ext(char* track2, struct auth_answer6* answer,
                                      struct payment_info_item* items);
// The array carries neither a length nor an end mark, so count has to travel with it and must not
// exceed the records really there.
int TRELIX_CDECL _card_complete_multi_auth8(char* track2, struct auth_answer8* answer,
                                            struct preauth_rec* preauths, int count);
int TRELIX_CDECL _card_authorize14(char* track2, struct auth_answer14* answer,
                                   struct payment_info_item* items);
// The number does not match the record here: this call shares auth_answer14 with _card_authorize14
// and differs from it by the two trailing integers.
int TRELIX_CDECL _card_authorize15(char* track2, struct auth_answer14* answer,
                                   struct payment_info_item* items, int value1, int value2);

// No size is passed with the text, so the library cannot learn how much room it has; the caller
// must provide enough.
int TRELIX_CDECL _GetTerminalID(char* terminalId);
int TRELIX_CDECL _SetConfigData(char* config);
int TRELIX_CDECL _ReadTrack2(char* track2);

int TRELIX_CDECL _ServiceMenu(struct auth_answer* answer);
int TRELIX_CDECL _close_day(struct auth_answer* answer);
int TRELIX_CDECL _get_statistics(struct auth_answer* answer);
int TRELIX_CDECL _close_day_info(struct auth_answer* answer, char* info);

// The explicit void matters in C, where empty parentheses would, before C23, leave the arguments
// unchecked.
uint32_t TRELIX_CDECL _GetVer(void);
int TRELIX_CDECL _EnableReader(HWND window, uint32_t message);

int TRELIX_CDECL _SuspendTrx(uint32_t amount, char* authCode);
int TRELIX_CDECL _CommitTrx(uint32_t amount, char* authCode);
int TRELIX_CDECL _RollbackTrx(uint32_t amount, char* authCode);
int TRELIX_CDECL _AddMerchantCheque(uint32_t merchant, char* cheque);

int TRELIX_CDECL _ReadCard(char* last4Digits, char* hash);
int TRELIX_CDECL _ReadCardTM(char* last4Digits, char* hash);
int TRELIX_CDECL _ReadTolmcard(char* last4Digits, char* hash);
int TRELIX_CDECL _ReadCardFull(char* last4Digits, char* hash);
int TRELIX_CDECL _ReadCardWithType(char* last4Digits, char* hash, uint32_t cardType,
                                   uint32_t flags);
int TRELIX_CDECL _ReadMaskedCardWithType(char* maskedPan, char* hash, uint32_t cardType,
                                         uint32_t flags);
int TRELIX_CDECL _ReadCardTrack3(char* last4Digits, char* hash, char* track3);
int TRELIX_CDECL _ReadCardAndName(char* last4Digits, char* hash, char* name);
// The one text call outside the _ctx group that takes a size along with its buffers.
int TRELIX_CDECL _AskCardHolderAbout(char* question, char* answer, uint32_t size);

int TRELIX_CDECL _ReadCardContext(int context);
int TRELIX_CDECL _ctxFree(int context);
int TRELIX_CDECL _ctxClear(int context);
// Takes plain integers where _EnableReader takes an HWND, so a handle needs a cast, and its value
// fits whole only while handles are 32 bits wide.
int TRELIX_CDECL _SetGUIHandles(int window, int control);
int TRELIX_CDECL _ctxSetString(int context, int name, char* value);
int TRELIX_CDECL _ctxSetInt(int context, int name, int value);
int TRELIX_CDECL _ctxGetString(int context, int name, char* buffer, int size);
// cell is an integer, not a pointer: the compiler checks nothing about what it refers to, and an
// address fits in it only in a 32-bit process.
int TRELIX_CDECL _ctxGetInt(int context, int name, uint32_t cell);
int TRELIX_CDECL _ctxGetBinary(int context, int name, uint32_t buffer, uint32_t size,
                               int offset);

// Returns a single byte, unlike its neighbours. Declared as int, it would also pick up the upper
// register bits, which the callee need not clear.
uint8_t TRELIX_CDECL _TestHardware(void);

int TRELIX_CDECL _Done(void);
int TRELIX_CDECL _DisableReader(void);
int TRELIX_CDECL _TestPinpad(void);
int TRELIX_CDECL _AbortTransaction(void);
int TRELIX_CDECL _EjectCard(void);
int TRELIX_CDECL _CaptureCard(void);
int TRELIX_CDECL _TestCard(void);
int TRELIX_CDECL _OpenKeyboard(void);
int TRELIX_CDECL _CloseKeyboard(void);
int TRELIX_CDECL _ReadKeyboard(void);
int TRELIX_CDECL _TrelixCloseReader(void);
int TRELIX_CDECL _ctxAlloc(void);

#ifdef __cplusplus
}
#endif

#endif
