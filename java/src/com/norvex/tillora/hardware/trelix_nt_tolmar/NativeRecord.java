package com.norvex.tillora.hardware.trelix_nt_tolmar;

/**
 * A bank record in native memory. A record made with a class's public no-argument constructor is
 * owned by its object until {@link #delete()}; one made from an address is a view of memory that
 * someone else owns.
 */
public abstract class NativeRecord implements AutoCloseable {
    private long cPtr;
    private final boolean cMemOwn;

    /** Owns the record just returned by {@code allocator}; 0 from it means no memory. */
    protected NativeRecord(long cPtr, String allocator) {
        this(cPtr, true);
        if (cPtr == 0) {
            throw new OutOfMemoryError(allocator);
        }
    }

    /** Wraps the record at {@code cPtr}; {@code cMemOwn} makes {@link #delete()} free it. */
    protected NativeRecord(long cPtr, boolean cMemOwn) {
        this.cPtr = cPtr;
        this.cMemOwn = cMemOwn;
    }

    /** The record's native address, 0 for null or after {@link #delete()}. */
    public static long getCPtr(NativeRecord record) {
        return record == null ? 0 : record.cPtr;
    }

    /** This record's native address, 0 after {@link #delete()}. */
    protected final long cPtr() {
        return cPtr;
    }

    /** Frees the record at {@code cPtr} with the bank record's own {@code delete_} method. */
    protected abstract void free(long cPtr);

    /** Frees the record if this object owns it; the object then wraps nothing. */
    public synchronized void delete() {
        if (cPtr != 0 && cMemOwn) {
            free(cPtr);
        }
        cPtr = 0;
    }

    @Override
    public void close() {
        delete();
    }
}
