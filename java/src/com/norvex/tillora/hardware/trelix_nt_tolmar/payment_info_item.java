package com.norvex.tillora.hardware.trelix_nt_tolmar;

/** The bank's {@code payment_info_item} record (137 bytes) in native memory; see {@link NativeRecord}. */
public class payment_info_item extends NativeRecord {
    /** Allocates a zero-filled record. */
    public payment_info_item() {
        super(posTerminalTolmarJNI.new_payment_info_item(), "new_payment_info_item");
    }

    /** Wraps the record at {@code cPtr}; {@code cMemOwn} makes {@link #delete()} free it. */
    public payment_info_item(long cPtr, boolean cMemOwn) {
        super(cPtr, cMemOwn);
    }

    /** The record's native address, 0 for null or after {@link #delete()}. */
    public static long getCPtr(payment_info_item record) {
        return NativeRecord.getCPtr(record);
    }

    @Override
    protected void free(long cPtr) {
        posTerminalTolmarJNI.delete_payment_info_item(cPtr);
    }

    /** Unsigned 32-bit: the low 32 bits are stored. */
    public void setDwTag(long value) {
        posTerminalTolmarJNI.payment_info_item_dwTag_set(cPtr(), this, value);
    }

    public long getDwTag() {
        return posTerminalTolmarJNI.payment_info_item_dwTag_get(cPtr(), this);
    }

    /** At most 127 bytes of modified UTF-8; null empties it. */
    public void setValue(String value) {
        posTerminalTolmarJNI.payment_info_item_Value_set(cPtr(), this, value);
    }

    public String getValue() {
        return posTerminalTolmarJNI.payment_info_item_Value_get(cPtr(), this);
    }

    /** Unsigned 8-bit: the low 8 bits are stored. */
    public void setFlags(short value) {
        posTerminalTolmarJNI.payment_info_item_Flags_set(cPtr(), this, value);
    }

    public short getFlags() {
        return posTerminalTolmarJNI.payment_info_item_Flags_get(cPtr(), this);
    }

    public void setPNextItem(payment_info_item value) {
        posTerminalTolmarJNI.payment_info_item_pNextItem_set(cPtr(), this, getCPtr(value));
    }

    /** A view of the next item, or null; the chain is not owned by this object. */
    public payment_info_item getPNextItem() {
        long address = posTerminalTolmarJNI.payment_info_item_pNextItem_get(cPtr(), this);
        return address == 0 ? null : new payment_info_item(address, false);
    }
}
