package com.norvex.tillora.hardware.trelix_nt_tolmar;

/** The bank's {@code preauth_rec} record (24 bytes) in native memory; see {@link NativeRecord}. */
public class preauth_rec extends NativeRecord {
    /** Allocates a zero-filled record. */
    public preauth_rec() {
        super(posTerminalTolmarJNI.new_preauth_rec(), "new_preauth_rec");
    }

    /** Wraps the record at {@code cPtr}; {@code cMemOwn} makes {@link #delete()} free it. */
    public preauth_rec(long cPtr, boolean cMemOwn) {
        super(cPtr, cMemOwn);
    }

    /** The record's native address, 0 for null or after {@link #delete()}. */
    public static long getCPtr(preauth_rec record) {
        return NativeRecord.getCPtr(record);
    }

    @Override
    protected void free(long cPtr) {
        posTerminalTolmarJNI.delete_preauth_rec(cPtr);
    }

    /** Unsigned 32-bit: the low 32 bits are stored. */
    public void setAmount(long value) {
        posTerminalTolmarJNI.preauth_rec_Amount_set(cPtr(), this, value);
    }

    public long getAmount() {
        return posTerminalTolmarJNI.preauth_rec_Amount_get(cPtr(), this);
    }

    /** At most 12 bytes of modified UTF-8; null empties it. */
    public void setRRN(String value) {
        posTerminalTolmarJNI.preauth_rec_RRN_set(cPtr(), this, value);
    }

    public String getRRN() {
        return posTerminalTolmarJNI.preauth_rec_RRN_get(cPtr(), this);
    }

    /** At most 4 bytes of modified UTF-8; null empties it. */
    public void setLast4Digits(String value) {
        posTerminalTolmarJNI.preauth_rec_Last4Digits_set(cPtr(), this, value);
    }

    public String getLast4Digits() {
        return posTerminalTolmarJNI.preauth_rec_Last4Digits_get(cPtr(), this);
    }

    /** Unsigned 16-bit: the low 16 bits are stored. */
    public void setErrorCode(int value) {
        posTerminalTolmarJNI.preauth_rec_ErrorCode_set(cPtr(), this, value);
    }

    public int getErrorCode() {
        return posTerminalTolmarJNI.preauth_rec_ErrorCode_get(cPtr(), this);
    }
}
