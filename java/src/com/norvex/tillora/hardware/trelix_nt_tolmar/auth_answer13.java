package com.norvex.tillora.hardware.trelix_nt_tolmar;

/** The bank's {@code auth_answer13} record (464 bytes) in native memory; see {@link NativeRecord}. */
public class auth_answer13 extends NativeRecord {
    /** Allocates a zero-filled record. */
    public auth_answer13() {
        super(posTerminalTolmarJNI.new_auth_answer13(), "new_auth_answer13");
    }

    /** Wraps the record at {@code cPtr}; {@code cMemOwn} makes {@link #delete()} free it. */
    public auth_answer13(long cPtr, boolean cMemOwn) {
        super(cPtr, cMemOwn);
    }

    /** The record's native address, 0 for null or after {@link #delete()}. */
    public static long getCPtr(auth_answer13 record) {
        return NativeRecord.getCPtr(record);
    }

    @Override
    protected void free(long cPtr) {
        posTerminalTolmarJNI.delete_auth_answer13(cPtr);
    }

    /** Copies the whole {@code auth_answer} given (the {@code Check} address, not its text). */
    public void setAns(auth_answer value) {
        posTerminalTolmarJNI.auth_answer13_ans_set(cPtr(), this, auth_answer.getCPtr(value), value);
    }

    /** A view of the embedded {@code auth_answer}, at this record's own address. */
    public auth_answer getAns() {
        long address = posTerminalTolmarJNI.auth_answer13_ans_get(cPtr(), this);
        return address == 0 ? null : new auth_answer(address, false);
    }

    /** At most 6 bytes of modified UTF-8; null empties it. */
    public void setAuthCode(String value) {
        posTerminalTolmarJNI.auth_answer13_AuthCode_set(cPtr(), this, value);
    }

    public String getAuthCode() {
        return posTerminalTolmarJNI.auth_answer13_AuthCode_get(cPtr(), this);
    }

    /** At most 24 bytes of modified UTF-8; null empties it. */
    public void setCardID(String value) {
        posTerminalTolmarJNI.auth_answer13_CardID_set(cPtr(), this, value);
    }

    public String getCardID() {
        return posTerminalTolmarJNI.auth_answer13_CardID_get(cPtr(), this);
    }

    public void setErrorCode(int value) {
        posTerminalTolmarJNI.auth_answer13_ErrorCode_set(cPtr(), this, value);
    }

    public int getErrorCode() {
        return posTerminalTolmarJNI.auth_answer13_ErrorCode_get(cPtr(), this);
    }

    /** At most 19 bytes of modified UTF-8; null empties it. */
    public void setTransDate(String value) {
        posTerminalTolmarJNI.auth_answer13_TransDate_set(cPtr(), this, value);
    }

    public String getTransDate() {
        return posTerminalTolmarJNI.auth_answer13_TransDate_get(cPtr(), this);
    }

    public void setTransNumber(int value) {
        posTerminalTolmarJNI.auth_answer13_TransNumber_set(cPtr(), this, value);
    }

    public int getTransNumber() {
        return posTerminalTolmarJNI.auth_answer13_TransNumber_get(cPtr(), this);
    }

    public void setTolmOwnCard(int value) {
        posTerminalTolmarJNI.auth_answer13_TolmOwnCard_set(cPtr(), this, value);
    }

    public int getTolmOwnCard() {
        return posTerminalTolmarJNI.auth_answer13_TolmOwnCard_get(cPtr(), this);
    }

    /** At most 40 bytes of modified UTF-8; null empties it. */
    public void setHash(String value) {
        posTerminalTolmarJNI.auth_answer13_Hash_set(cPtr(), this, value);
    }

    public String getHash() {
        return posTerminalTolmarJNI.auth_answer13_Hash_get(cPtr(), this);
    }

    /** At most 103 bytes of modified UTF-8; null empties it. */
    public void setTrack3(String value) {
        posTerminalTolmarJNI.auth_answer13_Track3_set(cPtr(), this, value);
    }

    public String getTrack3() {
        return posTerminalTolmarJNI.auth_answer13_Track3_get(cPtr(), this);
    }

    /** Unsigned 32-bit: the low 32 bits are stored. */
    public void setRequestID(long value) {
        posTerminalTolmarJNI.auth_answer13_RequestID_set(cPtr(), this, value);
    }

    public long getRequestID() {
        return posTerminalTolmarJNI.auth_answer13_RequestID_get(cPtr(), this);
    }

    /** Unsigned 32-bit: the low 32 bits are stored. */
    public void setDepartment(long value) {
        posTerminalTolmarJNI.auth_answer13_Department_set(cPtr(), this, value);
    }

    public long getDepartment() {
        return posTerminalTolmarJNI.auth_answer13_Department_get(cPtr(), this);
    }

    /** At most 12 bytes of modified UTF-8; null empties it. */
    public void setRRN(String value) {
        posTerminalTolmarJNI.auth_answer13_RRN_set(cPtr(), this, value);
    }

    public String getRRN() {
        return posTerminalTolmarJNI.auth_answer13_RRN_get(cPtr(), this);
    }

    /** Unsigned 32-bit: the low 32 bits are stored. */
    public void setCurrencyCode(long value) {
        posTerminalTolmarJNI.auth_answer13_CurrencyCode_set(cPtr(), this, value);
    }

    public long getCurrencyCode() {
        return posTerminalTolmarJNI.auth_answer13_CurrencyCode_get(cPtr(), this);
    }

    /** One byte: the low 8 bits are stored. */
    public void setCardEntryMode(char value) {
        posTerminalTolmarJNI.auth_answer13_CardEntryMode_set(cPtr(), this, value);
    }

    public char getCardEntryMode() {
        return posTerminalTolmarJNI.auth_answer13_CardEntryMode_get(cPtr(), this);
    }

    /** At most 32 bytes of modified UTF-8; null empties it. */
    public void setCardName(String value) {
        posTerminalTolmarJNI.auth_answer13_CardName_set(cPtr(), this, value);
    }

    public String getCardName() {
        return posTerminalTolmarJNI.auth_answer13_CardName_get(cPtr(), this);
    }

    /** At most 32 bytes of modified UTF-8; null empties it. */
    public void setAID(String value) {
        posTerminalTolmarJNI.auth_answer13_AID_set(cPtr(), this, value);
    }

    public String getAID() {
        return posTerminalTolmarJNI.auth_answer13_AID_get(cPtr(), this);
    }

    /** At most 127 bytes of modified UTF-8; null empties it. */
    public void setFullErrorText(String value) {
        posTerminalTolmarJNI.auth_answer13_FullErrorText_set(cPtr(), this, value);
    }

    public String getFullErrorText() {
        return posTerminalTolmarJNI.auth_answer13_FullErrorText_get(cPtr(), this);
    }
}
