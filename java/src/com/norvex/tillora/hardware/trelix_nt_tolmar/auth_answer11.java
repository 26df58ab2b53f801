package com.norvex.tillora.hardware.trelix_nt_tolmar;

/** The bank's {@code auth_answer11} record (248 bytes) in native memory; see {@link NativeRecord}. */
public class auth_answer11 extends NativeRecord {
    /** Allocates a zero-filled record. */
    public auth_answer11() {
        super(posTerminalTolmarJNI.new_auth_answer11(), "new_auth_answer11");
    }

    /** Wraps the record at {@code cPtr}; {@code cMemOwn} makes {@link #delete()} free it. */
    public auth_answer11(long cPtr, boolean cMemOwn) {
        super(cPtr, cMemOwn);
    }

    /** The record's native address, 0 for null or after {@link #delete()}. */
    public static long getCPtr(auth_answer11 record) {
        return NativeRecord.getCPtr(record);
    }

    @Override
    protected void free(long cPtr) {
        posTerminalTolmarJNI.delete_auth_answer11(cPtr);
    }

    /** Copies the whole {@code auth_answer} given (the {@code Check} address, not its text). */
    public void setAns(auth_answer value) {
        posTerminalTolmarJNI.auth_answer11_ans_set(cPtr(), this, auth_answer.getCPtr(value), value);
    }

    /** A view of the embedded {@code auth_answer}, at this record's own address. */
    public auth_answer getAns() {
        long address = posTerminalTolmarJNI.auth_answer11_ans_get(cPtr(), this);
        return address == 0 ? null : new auth_answer(address, false);
    }

    /** At most 6 bytes of modified UTF-8; null empties it. */
    public void setAuthCode(String value) {
        posTerminalTolmarJNI.auth_answer11_AuthCode_set(cPtr(), this, value);
    }

    public String getAuthCode() {
        return posTerminalTolmarJNI.auth_answer11_AuthCode_get(cPtr(), this);
    }

    /** At most 24 bytes of modified UTF-8; null empties it. */
    public void setCardID(String value) {
        posTerminalTolmarJNI.auth_answer11_CardID_set(cPtr(), this, value);
    }

    public String getCardID() {
        return posTerminalTolmarJNI.auth_answer11_CardID_get(cPtr(), this);
    }

    public void setErrorCode(int value) {
        posTerminalTolmarJNI.auth_answer11_ErrorCode_set(cPtr(), this, value);
    }

    public int getErrorCode() {
        return posTerminalTolmarJNI.auth_answer11_ErrorCode_get(cPtr(), this);
    }

    /** At most 19 bytes of modified UTF-8; null empties it. */
    public void setTransDate(String value) {
        posTerminalTolmarJNI.auth_answer11_TransDate_set(cPtr(), this, value);
    }

    public String getTransDate() {
        return posTerminalTolmarJNI.auth_answer11_TransDate_get(cPtr(), this);
    }

    public void setTransNumber(int value) {
        posTerminalTolmarJNI.auth_answer11_TransNumber_set(cPtr(), this, value);
    }

    public int getTransNumber() {
        return posTerminalTolmarJNI.auth_answer11_TransNumber_get(cPtr(), this);
    }

    public void setTolmOwnCard(int value) {
        posTerminalTolmarJNI.auth_answer11_TolmOwnCard_set(cPtr(), this, value);
    }

    public int getTolmOwnCard() {
        return posTerminalTolmarJNI.auth_answer11_TolmOwnCard_get(cPtr(), this);
    }

    /** At most 40 bytes of modified UTF-8; null empties it. */
    public void setHash(String value) {
        posTerminalTolmarJNI.auth_answer11_Hash_set(cPtr(), this, value);
    }

    public String getHash() {
        return posTerminalTolmarJNI.auth_answer11_Hash_get(cPtr(), this);
    }

    /** At most 103 bytes of modified UTF-8; null empties it. */
    public void setTrack3(String value) {
        posTerminalTolmarJNI.auth_answer11_Track3_set(cPtr(), this, value);
    }

    public String getTrack3() {
        return posTerminalTolmarJNI.auth_answer11_Track3_get(cPtr(), this);
    }

    /** Unsigned 32-bit: the low 32 bits are stored. */
    public void setRequestID(long value) {
        posTerminalTolmarJNI.auth_answer11_RequestID_set(cPtr(), this, value);
    }

    public long getRequestID() {
        return posTerminalTolmarJNI.auth_answer11_RequestID_get(cPtr(), this);
    }
}
