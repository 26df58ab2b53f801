#ifndef VEXA_CONTROL_H
#define VEXA_CONTROL_H

/*
 * Control surface of the simulated register driver (libvexa).
 *
 * Test programs link the library directly and steer it through these functions; the program's
 * own run-time load of the same file gets the same instance, so both see one register.
 * Every function is safe to call from any thread. Texts are UTF-8, zero-terminated; a null
 * text counts as empty.
 *
 * Operation names are the driver's function names: the IVexa operations
 * ("setDeviceEnabled", "getResultDescription", ...) and the pinpad channel's
 * "open", "close", "write", "read".
 *
 * Defaults (after loading and after vexa_reset):
 *   settings  "Port" 1, "Protocol" 0, "BaudRate" 115200, "Model" 54, "SearchDir" empty;
 *   value lists "Protocol" and "BaudRate" in the form "value:text;value:text";
 *   the register is reachable; the pinpad echoes every block written to it (or answers frames,
 *   when the environment variable KOVREL_SIM_PINPAD_MODE is "answer": see below) at once;
 *   channel calls cost nothing; calls over a lost link fail at once.
 *
 * Environment. For programs that cannot call these functions (the real KovrelUtil, a person's
 * demonstration, a benchmark), these variables are read when the library loads and again at
 * every vexa_reset; a value that does not read as described is ignored and the default kept.
 * Times are whole milliseconds, 0 to 3600000.
 *   KOVREL_SIM_PINPAD_MODE=answer    answer mode (vexa_pinpad_answer_frames)
 *   KOVREL_SIM_PINPAD_THINK=MIN-MAX  think time range (vexa_pinpad_think; default none)
 *   KOVREL_SIM_PINPAD_SEED=N         its seed, 0 to 4294967295 (default 5489)
 *   KOVREL_SIM_CHANNEL_DELAY=MS      cost of every channel call (vexa_channel_delay; default 0)
 *   KOVREL_SIM_LINK_TIMEOUT=MS       link time-out (vexa_link_timeout; default 0)
 *   KOVREL_SIM_LINK_FILE=PATH        while a file exists at PATH, the register is unreachable,
 *                                    as with vexa_set_reachable(0) (looked at in every call;
 *                                    the two add up: either one silences the register)
 *   KOVREL_SIM_CALL_LOG=PATH         every call-log line is also appended to the file at PATH
 *                                    at once, one write a line, so that a test can read the
 *                                    calls of a program that has ended or was killed. The file
 *                                    is opened append-only, and created owner-only (0600); it
 *                                    is never truncated, vexa_reset included.
 *   KOVREL_SIM_PINPAD_RECORD=PATH    the pinpad's record (below) is appended to the file at PATH,
 *                                    opened and created as the call-log file is
 *   KOVREL_SIM_PINPAD=DEVICE         the pinpad is outside (read at the channel's open(): below)
 *   KOVREL_SIM_CRASH=OPERATION[:N]   the N-th call of OPERATION (N from 1, counted from loading
 *                                    or the reset; without N the first) crashes the process
 *                                    (vexa_crash)
 *   KOVREL_SIM_HANG=OPERATION[:N]    that call never returns (vexa_hang); in a program that
 *                                    does not call vexa_reset, not until the process ends
 *   KOVREL_SIM_CONTROL=FOLDER        the remote control (below) through FOLDER
 *
 * Remote control. A test program steers and questions the driver loaded in another process (a
 * program the test started) with the functions below, sent as commands through files in a
 * folder of the test's own, which that process's environment names in KOVREL_SIM_CONTROL
 * (tests/driver/remotevexa.h does all of it for a Qt test). Every file is written under another
 * name first and then renamed into place, so that it is read whole or not at all:
 *   command-N   the test's N-th command (N from 1, no gaps), one line (below)
 *   applied     the driver's: the number of the newest command applied (absent: none yet)
 *   answer-N    the driver's: the answer to question N; the test reads and removes it
 *   errors      the driver's: a line "N: why" for each command it could not read (also written
 *               to its standard error)
 *   lock        the driver's: locked (flock(2)) by the driver that follows the folder
 * While "applied" says N, the driver looks for command-(N+1): at the start of every driver call
 * and channel call (an open(2) of that name, which fails at once while there is none), and in
 * a thread of its own every 2 ms, so that commands apply and questions are answered while no
 * call is made, or while one hangs or waits for the link. It applies the commands it finds in
 * order, each by calling the control function it names (with that function's locks), and for
 * each writes the answer (a question), then "applied", then removes the command's file.
 * The guarantee: once the test has renamed command-N into place, every driver call that begins
 * afterwards, in any thread, sees commands 1 to N applied (a call that was already running may
 * or may not). So a test needs no acknowledgement: "fail setPinPadMode ..." and then a click on
 * Start does what it says. Commands written before any driver loaded are applied before its
 * first call; a driver loaded later on the same folder (a restarted process) goes on after the
 * newest command "applied" names, so none is applied twice. One driver follows a folder at a
 * time: another one (in a process that is still ending, or in the test's own process when the
 * variable is in its environment too) takes no command, says so once on its standard error,
 * and takes the folder up when the first one's process has ended. A reset reads the variable
 * again: a new folder is followed from the next look.
 *
 * A command is a line: the control function's name without "vexa_", then its arguments, each
 * after one or more blanks (space, tab); a final line feed is optional:
 *   integers   decimal, bare: "-5", "0" (an unsigned one without the sign)
 *   texts      in double quotes, with the escapes \\ \" \n \r \t and \xHH (any byte, two
 *              hexadecimal digits), every other byte as it stands (UTF-8); or a bare word
 *              without blanks or double quotes, taken as it stands. A text ends at a zero byte,
 *              except pinpad_answer's, whose bytes are all passed on.
 * Setters:  reset | set_reachable ON | link_timeout MS | set_setting NAME VALUE |
 *           set_mapping NAME MAPPING | fail OPERATION RESULT RESULT_CODE DESCRIPTION DETAIL_CODE
 *           DETAIL | set_result OPERATION RESULT | throw OPERATION TIMES | clear OPERATION |
 *           crash OPERATION NTH | hang OPERATION NTH | create_null ON | clear_call_log |
 *           pinpad_echo ON | pinpad_answer_frames ON | pinpad_answer BYTES |
 *           pinpad_think MIN MAX SEED | channel_delay MS
 * Questions, whose answer file holds exactly: setting NAME (the value's text) |
 *           interface_alive, channel_overlaps, pinpad_last_think (a decimal number) |
 *           call_log (the call log's text) | pinpad_written (takes and gives every byte written
 *           to the pinpad so far)
 * For example:
 *   fail setPinPadMode -1 -7 "Пинпад не переведён в режим канала" 0 ""
 *   pinpad_answer "\x02OK\x03"
 * A line the driver cannot read (an unknown name, a wrong number of arguments, a number that
 * does not read or does not fit, a text without its closing quote, an unknown escape, more than
 * one line) changes nothing and crashes nothing: it is reported in "errors", counted as applied,
 * and the commands after it go on; a question so rejected gets no answer file.
 *
 * Pinpad record: what crossed the pinpad's end of the channel, one line per channel call that
 * moved bytes, written before the call returns, oldest first, each line ended by "\n":
 *   in N HEX     a write whose block reached the pinpad (N bytes, HEX their upper-case
 *                hexadecimal digits, two a byte, no blank)
 *   out N HEX    a read that handed out N bytes
 * A call that moved no byte (a failing one, say) leaves no line. Unlike the call log, which says what was
 * asked of the driver, the record says what the pinpad took and gave, so that a test can set a
 * program's own account of the bytes (its traffic file, its counts) against it.
 *
 * Call log: one line per call the driver received, oldest first, each line ended by "\n",
 * written as the call begins (before any wait for the link):
 *   name(arg,arg,...)
 * Integers are decimal; texts are written as given (UTF-8) with "\" written "\\", a line
 * feed "\n" and a carriage return "\r"; a buffer is written as its size; pointers to
 * results (int*, PinPadChannel**, IVexa**) are left out. Examples:
 *   CreateVexaInterface(14)
 *   setDeviceSingleSetting(SearchDir,/opt/kovrel/)
 *   getResultDescription(256)
 *   getResultCode()
 *   write(5)
 *   read(1024)
 *   ReleaseVexaInterface()
 * Only the newest 10000 lines are kept (in memory: the call-log file keeps them all).
 */

#if defined(_WIN32)
#if defined(VEXA_SIM_BUILD)
#define VEXA_CONTROL __declspec(dllexport)
#else
#define VEXA_CONTROL __declspec(dllimport)
#endif
#else
#define VEXA_CONTROL __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Back to the defaults above: forgets failures, the calls chosen to crash or hang, scripted
 * bytes, answers still being thought about, the call log and the overlap count, sets hung
 * calls free, closes the channel, disconnects the register, and reads the environment again.
 * Live driver objects stay alive. */
VEXA_CONTROL void vexa_reset(void);

/* Whether the register answers (see also KOVREL_SIM_LINK_FILE). While it does not, the calls
 * that talk to it fail with result code -1 "Нет связи с ККТ" and detail code 1 naming the
 * port (the channel's calls only return -1), after waiting for the link time-out:
 *   setDeviceEnabled(1)                always;
 *   queryDeviceStatus, setPinPadMode,  while the register is connected (a driver that is not
 *   getPinPadChannel, the channel's    connected talks to nobody: it answers at once, as
 *   open()                             without a lost link: "not connected", or it keeps the
 *                                      pinpad mode for its connect);
 *   the channel's write() and read()   while the channel is open on a connected register.
 * setDeviceEnabled(0) and the channel's close() on a connected register also wait (the driver
 * tells the register it leaves), and then succeed: they end the connection or the channel on
 * the driver's side whatever the register says. The other calls never talk to the register. */
VEXA_CONTROL void vexa_set_reachable(int reachable);

/* The link time-out: how long a call that talks to an unreachable register waits before it
 * fails (0, the default: it fails at once). The wait holds no lock: other threads' calls and
 * every control function go on meanwhile, and a test may make the register reachable again;
 * after the wait the call looks again, and goes through when the link is back. */
VEXA_CONTROL void vexa_link_timeout(int milliseconds);

/* Sets a setting's current value directly, without any check (also values the driver itself
 * would refuse), and reads it back (valid until the next vexa_setting or vexa_call_log call). */
VEXA_CONTROL void vexa_set_setting(const char *name, const char *value);
VEXA_CONTROL const char *vexa_setting(const char *name);

/* Replaces the value list that getDeviceSingleSettingMapping hands out for a setting. */
VEXA_CONTROL void vexa_set_mapping(const char *name, const char *mapping);

/* Makes an operation fail until vexa_clear or vexa_reset: it does nothing and returns
 * `result`; the driver then reports `result_code` with `description` and `detail_code` with
 * `detail`. (The four operations that report the last error, and the channel's, only return
 * `result`: the worker thread's channel calls must not disturb the GUI thread's last error.)
 * A failing getPinPadChannel leaves the caller's channel pointer as it was. */
VEXA_CONTROL void vexa_fail(const char *operation, int result, int result_code,
                            const char *description, int detail_code, const char *detail);

/* Makes an operation do its usual work (a getter still writes its text, read still takes
 * bytes) but return `result`, until vexa_clear or vexa_reset. */
VEXA_CONTROL void vexa_set_result(const char *operation, int result);

/* Makes the next `times` calls of an operation throw a std::exception. */
VEXA_CONTROL void vexa_throw(const char *operation, int times);

/* Undoes vexa_fail, vexa_set_result and vexa_throw for one operation. */
VEXA_CONTROL void vexa_clear(const char *operation);

/* A driver's bug: the `nth` call of `operation` from now (0 or 1: the next one) crashes the
 * process as closed code does, by a write through a null pointer: the process is killed by
 * SIGSEGV. Its call-log line is written first (to the call-log file too), so that the calls
 * up to the one that crashed can be read afterwards. Besides the operations named at the top,
 * CreateVexaInterface and ReleaseVexaInterface can be chosen. One call is chosen at a time: a
 * new choice replaces the one before (also one from KOVREL_SIM_CRASH), and a null or empty
 * operation chooses none. */
VEXA_CONTROL void vexa_crash(const char *operation, int nth);

/* A driver that hangs: the call chosen as for vexa_crash (and KOVREL_SIM_HANG) never returns.
 * It is logged and then blocks holding no lock: other threads' calls, later calls of the same
 * operation included, and the control functions go on. vexa_reset sets every hung call free,
 * so that a test program can end: the call then fails as over a lost link (vexa_set_reachable)
 * and returns -1; CreateVexaInterface returns null, ReleaseVexaInterface releases nothing. */
VEXA_CONTROL void vexa_hang(const char *operation, int nth);

/* While on, CreateVexaInterface returns null. */
VEXA_CONTROL void vexa_create_null(int on);

/* Number of driver objects created and not yet released. */
VEXA_CONTROL int vexa_interface_alive(void);

/* The call log as one UTF-8 text (format above), valid until the next vexa_call_log or
 * vexa_setting call; and its clearing. */
VEXA_CONTROL const char *vexa_call_log(void);
VEXA_CONTROL void vexa_clear_call_log(void);

/*
 * The pinpad. Bytes pass only while the channel is open and the register is connected and
 * reachable; otherwise write returns -1, and read returns 0, or -1 when only the register's
 * reachability is missing (a lost link).
 * Every block written reaches the pinpad whole. By default the pinpad answers with the same
 * bytes; read hands out at most its size per call, so big blocks come back over several reads.
 * When the environment variable KOVREL_SIM_PINPAD names a device (a pty, say) at the
 * channel's open(), the pinpad is whoever holds the other end: written bytes go there and
 * read returns what it sends; there is no echo then, and no think time (that pinpad thinks on
 * its own).
 */

/* Echo on or off (on by default). */
VEXA_CONTROL void vexa_pinpad_echo(int on);

/* Answer mode on or off (off by default). On, the pinpad plays the payment exchange of
 * sim/pinpad_exchange.h instead of echoing: it answers every request frame written to it with
 * the answer frame of the same exchange, and a frame that fails its check byte, its sequence or
 * its layout with a rejection frame. Requests may arrive in pieces; the answers queue for read.
 * A new payment starts with sequence 1; the channel's open() forgets a partial frame.
 * For a person or a program that cannot call this function (the demonstration), the
 * environment variable KOVREL_SIM_PINPAD_MODE=answer turns it on when the library loads and at
 * every vexa_reset. KOVREL_SIM_PINPAD, when set, still takes the pinpad's place. */
VEXA_CONTROL void vexa_pinpad_answer_frames(int on);

/* Queues bytes for the channel's read to return at once, after anything already readable
 * (ahead of answers the pinpad is still thinking about: these bytes take no think time). */
VEXA_CONTROL void vexa_pinpad_answer(const char *data, int size);

/* Think time, off by default (also 0, 0). Each answer the pinpad gives (the echo of a block,
 * or one answer frame in answer mode) becomes readable by the channel's read a time after its
 * request came whole (the write that completed it), uniformly random in [min_ms, max_ms]: a
 * negative bound counts as 0, a maximum below the minimum as the minimum. The times come from
 * std::mt19937 seeded with `seed`, mapped by sim/pinpad_think.h's ThinkTime, so one seed gives
 * one sequence on every machine, the same as the pinpad straight on a port
 * (tests/app/pinpad_on_port) draws. Each call starts the sequence anew; so do loading and
 * vexa_reset, from KOVREL_SIM_PINPAD_THINK and KOVREL_SIM_PINPAD_SEED. Answers keep their
 * order: one thought about longer holds back those after it. */
VEXA_CONTROL void vexa_pinpad_think(int min_ms, int max_ms, unsigned seed);

/* The think time in milliseconds drawn for the newest answer (0 without think time, or when
 * there was no answer since vexa_reset). */
VEXA_CONTROL int vexa_pinpad_last_think(void);

/* Takes up to `size` of the bytes written to the channel so far, oldest first, and returns how
 * many it took; with a null buffer it takes nothing and returns how many are waiting. */
VEXA_CONTROL int vexa_pinpad_written(char *buffer, int size);

/* Makes every channel call (open, close, write, read) take `milliseconds` longer: the register
 * link's transaction time, and a way to make overlapping calls show. The time is spent
 * without any lock, so calls from two threads overlap as a real driver's do. Also
 * KOVREL_SIM_CHANNEL_DELAY. */
VEXA_CONTROL void vexa_channel_delay(int milliseconds);

/* How many channel calls began while another channel call was still running. */
VEXA_CONTROL int vexa_channel_overlaps(void);

#ifdef __cplusplus
}
#endif

#endif
