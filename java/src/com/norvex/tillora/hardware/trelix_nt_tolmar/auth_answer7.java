package com.norvex.tillora.hardware.trelix_nt_tolmar;

/** The bank's {@code auth_answer7} record (71 bytes) in native memory; see {@link NativeRecord}. */
public class auth_answer7 extends NativeRecord {
    /** Allocates a zero-filled record. */
    public auth_answer7() {
        super(posTerminalTolmarJNI.new_auth_answer7(), "new_auth_answer7");
    }

    /** Wraps the record at {@code cPtr}; {@code cMemOwn} makes {@link #delete()} free it. */
    public auth_answer7(long cPtr, boolean cMemOwn) {
        super(cPtr, cMemOwn);
    }

    /** The record's native address, 0 for null or after {@link #delete()}. */
    public static long getCPtr(auth_answer7 record) {
        return NativeRecord.getCPtr(record);
    }

    @Override
    protected void free(long cPtr) {
        posTerminalTolmarJNI.delete_auth_answer7(cPtr);
    }

    /** Copies the whole {@code auth_answer} given (the {@code Check} address, not its text). */
    public void setAuth_answ(auth_answer value) {
        posTerminalTolmarJNI.auth_answer7_auth_answ_set(cPtr(), this, auth_answer.getCPtr(value), value);
    }

    /** A view of the embedded {@code auth_answer}, at this record's own address. */
    public auth_answer getAuth_answ() {
        long address = posTerminalTolmarJNI.auth_answer7_auth_answ_get(cPtr(), this);
        return address == 0 ? null : new auth_answer(address, false);
    }

    /** At most 6 bytes of modified UTF-8; null empties it. */
    public void setAuthCode(String value) {
        posTerminalTolmarJNI.auth_answer7_AuthCode_set(cPtr(), this, value);
    }

    public String getAuthCode() {
        return posTerminalTolmarJNI.auth_answer7_AuthCode_get(cPtr(), this);
    }

    /** At most 24 bytes of modified UTF-8; null empties it. */
    public void setCardID(String value) {
        posTerminalTolmarJNI.auth_answer7_CardID_set(cPtr(), this, value);
    }

    public String getCardID() {
        return posTerminalTolmarJNI.auth_answer7_CardID_get(cPtr(), this);
    }

    public void setTolmOwnCard(int value) {
        posTerminalTolmarJNI.auth_answer7_TolmOwnCard_set(cPtr(), this, value);
    }

    public int getTolmOwnCard() {
        return posTerminalTolmarJNI.auth_answer7_TolmOwnCard_get(cPtr(), this);
    }
}
