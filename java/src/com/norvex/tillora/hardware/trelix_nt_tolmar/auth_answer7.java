package com.norvex.tillora.hardware.trelix_nt_tolmar;

/**
 * The bank's {@code auth_answer7} record (71 bytes) in native memory. A record made with the
 * public constructor is owned by this object until {@link #delete()}; one made from an address
 * is a view of memory that someone else owns.
 */
public class auth_answer7 implements AutoCloseable {
    private long cPtr;
    private final boolean cMemOwn;

    /** Allocates a zero-filled record. */
    public auth_answer7() {
        this(posTerminalTolmarJNI.new_auth_answer7(), true);
        if (cPtr == 0) {
            throw new OutOfMemoryError("new_auth_answer7");
        }
    }

    /** Wraps the record at {@code cPtr}; {@code cMemOwn} makes {@link #delete()} free it. */
    public auth_answer7(long cPtr, boolean cMemOwn) {
        this.cPtr = cPtr;
        this.cMemOwn = cMemOwn;
    }

    /** The record's native address, 0 for null or after {@link #delete()}. */
    public static long getCPtr(auth_answer7 record) {
        return record == null ? 0 : record.cPtr;
    }

    /** Frees the record if this object owns it; the object then wraps nothing. */
    public synchronized void delete() {
        if (cPtr != 0 && cMemOwn) {
            posTerminalTolmarJNI.delete_auth_answer7(cPtr);
        }
        cPtr = 0;
    }

    @Override
    public void close() {
        delete();
    }

    /** Copies the whole {@code auth_answer} given (the {@code Check} address, not its text). */
    public void setAuth_answ(auth_answer value) {
        posTerminalTolmarJNI.auth_answer7_auth_answ_set(cPtr, this, auth_answer.getCPtr(value), value);
    }

    /** A view of the embedded {@code auth_answer}, at this record's own address. */
    public auth_answer getAuth_answ() {
        long address = posTerminalTolmarJNI.auth_answer7_auth_answ_get(cPtr, this);
        return address == 0 ? null : new auth_answer(address, false);
    }

    /** At most 6 bytes of modified UTF-8; null empties it. */
    public void setAuthCode(String value) {
        posTerminalTolmarJNI.auth_answer7_AuthCode_set(cPtr, this, value);
    }

    public String getAuthCode() {
        return posTerminalTolmarJNI.auth_answer7_AuthCode_get(cPtr, this);
    }

    /** At most 24 bytes of modified UTF-8; null empties it. */
    public void setCardID(String value) {
        posTerminalTolmarJNI.auth_answer7_CardID_set(cPtr, this, value);
    }

    public String getCardID() {
        return posTerminalTolmarJNI.auth_answer7_CardID_get(cPtr, this);
    }

    public void setTolmOwnCard(int value) {
        posTerminalTolmarJNI.auth_answer7_TolmOwnCard_set(cPtr, this, value);
    }

    public int getTolmOwnCard() {
        return posTerminalTolmarJNI.auth_answer7_TolmOwnCard_get(cPtr, this);
    }
}
