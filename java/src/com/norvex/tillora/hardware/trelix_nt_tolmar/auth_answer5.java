package com.norvex.tillora.hardware.trelix_nt_tolmar;

/** The bank's {@code auth_answer5} record (55 bytes) in native memory; see {@link NativeRecord}. */
public class auth_answer5 extends NativeRecord {
    /** Allocates a zero-filled record. */
    public auth_answer5() {
        super(posTerminalTolmarJNI.new_auth_answer5(), "new_auth_answer5");
    }

    /** Wraps the record at {@code cPtr}; {@code cMemOwn} makes {@link #delete()} free it. */
    public auth_answer5(long cPtr, boolean cMemOwn) {
        super(cPtr, cMemOwn);
    }

    /** The record's native address, 0 for null or after {@link #delete()}. */
    public static long getCPtr(auth_answer5 record) {
        return NativeRecord.getCPtr(record);
    }

    @Override
    protected void free(long cPtr) {
        posTerminalTolmarJNI.delete_auth_answer5(cPtr);
    }

    /** Copies the whole {@code auth_answer} given (the {@code Check} address, not its text). */
    public void setAuth_answ(auth_answer value) {
        posTerminalTolmarJNI.auth_answer5_auth_answ_set(cPtr(), this, auth_answer.getCPtr(value), value);
    }

    /** A view of the embedded {@code auth_answer}, at this record's own address. */
    public auth_answer getAuth_answ() {
        long address = posTerminalTolmarJNI.auth_answer5_auth_answ_get(cPtr(), this);
        return address == 0 ? null : new auth_answer(address, false);
    }

    /** At most 12 bytes of modified UTF-8; null empties it. */
    public void setRRN(String value) {
        posTerminalTolmarJNI.auth_answer5_RRN_set(cPtr(), this, value);
    }

    public String getRRN() {
        return posTerminalTolmarJNI.auth_answer5_RRN_get(cPtr(), this);
    }

    /** At most 6 bytes of modified UTF-8; null empties it. */
    public void setAuthCode(String value) {
        posTerminalTolmarJNI.auth_answer5_AuthCode_set(cPtr(), this, value);
    }

    public String getAuthCode() {
        return posTerminalTolmarJNI.auth_answer5_AuthCode_get(cPtr(), this);
    }
}
