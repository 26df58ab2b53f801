package com.norvex.tillora.hardware.trelix_nt_tolmar;

/** The bank's {@code auth_answer4} record (95 bytes) in native memory; see {@link NativeRecord}. */
public class auth_answer4 extends NativeRecord {
    /** Allocates a zero-filled record. */
    public auth_answer4() {
        super(posTerminalTolmarJNI.new_auth_answer4(), "new_auth_answer4");
    }

    /** Wraps the record at {@code cPtr}; {@code cMemOwn} makes {@link #delete()} free it. */
    public auth_answer4(long cPtr, boolean cMemOwn) {
        super(cPtr, cMemOwn);
    }

    /** The record's native address, 0 for null or after {@link #delete()}. */
    public static long getCPtr(auth_answer4 record) {
        return NativeRecord.getCPtr(record);
    }

    @Override
    protected void free(long cPtr) {
        posTerminalTolmarJNI.delete_auth_answer4(cPtr);
    }

    /** Copies the whole {@code auth_answer} given (the {@code Check} address, not its text). */
    public void setAuth_answ(auth_answer value) {
        posTerminalTolmarJNI.auth_answer4_auth_answ_set(cPtr(), this, auth_answer.getCPtr(value), value);
    }

    /** A view of the embedded {@code auth_answer}, at this record's own address. */
    public auth_answer getAuth_answ() {
        long address = posTerminalTolmarJNI.auth_answer4_auth_answ_get(cPtr(), this);
        return address == 0 ? null : new auth_answer(address, false);
    }

    /** At most 6 bytes of modified UTF-8; null empties it. */
    public void setAuthCode(String value) {
        posTerminalTolmarJNI.auth_answer4_AuthCode_set(cPtr(), this, value);
    }

    public String getAuthCode() {
        return posTerminalTolmarJNI.auth_answer4_AuthCode_get(cPtr(), this);
    }

    /** At most 24 bytes of modified UTF-8; null empties it. */
    public void setCardID(String value) {
        posTerminalTolmarJNI.auth_answer4_CardID_set(cPtr(), this, value);
    }

    public String getCardID() {
        return posTerminalTolmarJNI.auth_answer4_CardID_get(cPtr(), this);
    }

    public void setErrorCode(int value) {
        posTerminalTolmarJNI.auth_answer4_ErrorCode_set(cPtr(), this, value);
    }

    public int getErrorCode() {
        return posTerminalTolmarJNI.auth_answer4_ErrorCode_get(cPtr(), this);
    }

    /** At most 19 bytes of modified UTF-8; null empties it. */
    public void setTransDate(String value) {
        posTerminalTolmarJNI.auth_answer4_TransDate_set(cPtr(), this, value);
    }

    public String getTransDate() {
        return posTerminalTolmarJNI.auth_answer4_TransDate_get(cPtr(), this);
    }

    public void setTransNumber(int value) {
        posTerminalTolmarJNI.auth_answer4_TransNumber_set(cPtr(), this, value);
    }

    public int getTransNumber() {
        return posTerminalTolmarJNI.auth_answer4_TransNumber_get(cPtr(), this);
    }
}
