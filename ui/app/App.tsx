export default function App() {
  return (
    <div className="app-loading">
      <div className="loader" />
      <p>正在初始化数据库...</p>
    </div>
  );
}
