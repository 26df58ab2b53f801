package com.norvex.tillora.hardware.trelix_nt_tolmar;

/** The bank's {@code auth_answer} record (35 bytes) in native memory; see {@link NativeRecord}. */
public class auth_answer extends NativeRecord {
    /** Allocates a zero-filled record. */
    public auth_answer() {
        super(posTerminalTolmarJNI.new_auth_answer(), "new_auth_answer");
    }

    /** Wraps the record at {@code cPtr}; {@code cMemOwn} makes {@link #delete()} free it. */
    public auth_answer(long cPtr, boolean cMemOwn) {
        super(cPtr, cMemOwn);
    }

    /** The record's native address, 0 for null or after {@link #delete()}. */
    public static long getCPtr(auth_answer record) {
        return NativeRecord.getCPtr(record);
    }

    @Override
    protected void free(long cPtr) {
        posTerminalTolmarJNI.delete_auth_answer(cPtr);
    }

    public void setTType(int value) {
        posTerminalTolmarJNI.auth_answer_TType_set(cPtr(), this, value);
    }

    public int getTType() {
        return posTerminalTolmarJNI.auth_answer_TType_get(cPtr(), this);
    }

    /** Unsigned 32-bit: the low 32 bits are stored. */
    public void setAmount(long value) {
        posTerminalTolmarJNI.auth_answer_Amount_set(cPtr(), this, value);
    }

    public long getAmount() {
        return posTerminalTolmarJNI.auth_answer_Amount_get(cPtr(), this);
    }

    /** At most 2 bytes of modified UTF-8; null empties it. */
    public void setRCode(String value) {
        posTerminalTolmarJNI.auth_answer_RCode_set(cPtr(), this, value);
    }

    public String getRCode() {
        return posTerminalTolmarJNI.auth_answer_RCode_get(cPtr(), this);
    }

    /** At most 15 bytes of modified UTF-8; null empties it. */
    public void setAMessage(String value) {
        posTerminalTolmarJNI.auth_answer_AMessage_set(cPtr(), this, value);
    }

    public String getAMessage() {
        return posTerminalTolmarJNI.auth_answer_AMessage_get(cPtr(), this);
    }

    public void setCType(int value) {
        posTerminalTolmarJNI.auth_answer_CType_set(cPtr(), this, value);
    }

    public int getCType() {
        return posTerminalTolmarJNI.auth_answer_CType_get(cPtr(), this);
    }

    /** A copy is kept in native memory; null clears it. */
    public void setCheck(String value) {
        posTerminalTolmarJNI.auth_answer_Check_set(cPtr(), this, value);
    }

    public String getCheck() {
        return posTerminalTolmarJNI.auth_answer_Check_get(cPtr(), this);
    }
}
