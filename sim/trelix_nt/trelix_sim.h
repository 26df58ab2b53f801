// Control surface of the stand-in bank library (sim/trelix_nt): tests set results and read back
// every call the library received. Not part of the bank library's contract.
#ifndef TRELIX_SIM_H
#define TRELIX_SIM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Forgets every call, result, fill and the scribble and write-room settings.
void trelixSimReset(void);

// What `function` returns from now on (its bits, cut to the function's result type); 0 unless set.
void trelixSimSetResult(const char* function, uint32_t result);

// When on, the library overwrites every text it receives with '#' bytes before returning.
void trelixSimSetScribble(int on);

// When not 0, every text the library receives is a buffer that it fills to the limit, as the
// bank fills its answers: `bytes` bytes, or for _ctxGetString as many as its size argument says.
// The call's history keeps the whole buffer as it arrived; then the library writes '#' bytes
// and a last zero byte into it.
void trelixSimSetWriteRoom(int bytes);

// On each call of `function`, `size` bytes are written at `offset` of its record argument
// `argument` (counted from 0), after the record was copied into the call's history.
void trelixSimAddFill(const char* function, int argument, int offset, const void* bytes, int size);

// The calls received, oldest first.
int trelixSimCallCount(void);
const char* trelixSimCallFunction(int call);
int trelixSimArgumentCount(int call);
// 'i' int, 'u' uint32_t, 't' text, 'r' record address, 'h' window handle.
char trelixSimArgumentKind(int call, int argument);
// The argument's 32 bits: a number, or the address of the text, record or handle.
uint32_t trelixSimArgumentValue(int call, int argument);
// The text's bytes up to its zero byte (its whole buffer with a write room set), or the record's
// bytes, as they arrived; -1 for a null text or record. Copies at most `size` bytes into `bytes` and returns the full length.
int trelixSimArgumentBytes(int call, int argument, void* bytes, int size);

#ifdef __cplusplus
}
#endif

#endif
