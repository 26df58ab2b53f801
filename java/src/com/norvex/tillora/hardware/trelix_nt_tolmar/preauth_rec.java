package com.norvex.tillora.hardware.trelix_nt_tolmar;

/**
 * The bank's {@code preauth_rec} record (24 bytes) in native memory. A record made with the
 * public constructor is owned by this object until {@link #delete()}; one made from an address
 * is a view of memory that someone else owns.
 */
public class preauth_rec implements AutoCloseable {
    private long cPtr;
    private final boolean cMemOwn;

    /** Allocates a zero-filled record. */
    public preauth_rec() {
        this(posTerminalTolmarJNI.new_preauth_rec(), true);
        if (cPtr == 0) {
            throw new OutOfMemoryError("new_preauth_rec");
        }
    }

    /** Wraps the record at {@code cPtr}; {@code cMemOwn} makes {@link #delete()} free it. */
    public preauth_rec(long cPtr, boolean cMemOwn) {
        this.cPtr = cPtr;
        this.cMemOwn = cMemOwn;
    }

    /** The record's native address, 0 for null or after {@link #delete()}. */
    public static long getCPtr(preauth_rec record) {
        return record == null ? 0 : record.cPtr;
    }

    /** Frees the record if this object owns it; the object then wraps nothing. */
    public synchronized void delete() {
        if (cPtr != 0 && cMemOwn) {
            posTerminalTolmarJNI.delete_preauth_rec(cPtr);
        }
        cPtr = 0;
    }

    @Override
    public void close() {
        delete();
    }

    /** Unsigned 32-bit: the low 32 bits are stored. */
    public void setAmount(long value) {
        posTerminalTolmarJNI.preauth_rec_Amount_set(cPtr, this, value);
    }

    public long getAmount() {
        return posTerminalTolmarJNI.preauth_rec_Amount_get(cPtr, this);
    }

    /** At most 12 bytes of modified UTF-8; null empties it. */
    public void setRRN(String value) {
        posTerminalTolmarJNI.preauth_rec_RRN_set(cPtr, this, value);
    }

    public String getRRN() {
        return posTerminalTolmarJNI.preauth_rec_RRN_get(cPtr, this);
    }

    /** At most 4 bytes of modified UTF-8; null empties it. */
    public void setLast4Digits(String value) {
        posTerminalTolmarJNI.preauth_rec_Last4Digits_set(cPtr, this, value);
    }

    public String getLast4Digits() {
        return posTerminalTolmarJNI.preauth_rec_Last4Digits_get(cPtr, this);
    }

    /** Unsigned 16-bit: the low 16 bits are stored. */
    public void setErrorCode(int value) {
        posTerminalTolmarJNI.preauth_rec_ErrorCode_set(cPtr, this, value);
    }

    public int getErrorCode() {
        return posTerminalTolmarJNI.preauth_rec_ErrorCode_get(cPtr, this);
    }
}
