// The full-size view of a cover: a click anywhere or Escape closes it.
import { X } from 'lucide-react';
import { useStudioStore } from '../store';
import { useEscape } from './DialogFrame';

export function Lightbox() {
  const src = useStudioStore((s) => s.lightboxImageSrc);
  if (src === null) return null;
  return <LightboxLayer src={src} />;
}

function LightboxLayer({ src }: { src: string }) {
  const setLightboxImageSrc = useStudioStore((s) => s.setLightboxImageSrc);
  const close = () => setLightboxImageSrc(null);
  useEscape(close);
  return (
    <div
      role="dialog"
      aria-modal="true"
      aria-label="高清封面大图预览"
      onClick={close}
      className="fixed inset-0 z-[60] flex cursor-zoom-out items-center justify-center bg-black/85 p-8 backdrop-blur-[2px]"
    >
      <img
        src={src}
        alt="高清封面大图"
        draggable={false}
        className="max-h-full max-w-full border-[3px] border-black object-contain shadow-[8px_8px_0_var(--pop-yellow)]"
      />
      <button
        type="button"
        aria-label="关闭大图预览"
        title="关闭大图预览"
        onClick={(e) => {
          e.stopPropagation();
          close();
        }}
        className="absolute top-4 right-4 flex h-10 w-10 items-center justify-center rounded-full border-[2.5px] border-black bg-(--pop-yellow) text-[#111] shadow-[3px_3px_0_#111]"
      >
        <X size={20} strokeWidth={3} />
      </button>
    </div>
  );
}
